// The content location an earlier installation recorded, read as the
// product reads it: any bytes at the record's place. Whatever reads is
// trimmed UTF-8 text from the file; a location the installation accepts and
// records reads back unchanged.

#include "bridge/command_error.hpp"
#include "config/names.hpp"
#include "install/installation.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "system/content_location.hpp"

#include "fuzz_support.hpp"

#include <cstdlib>
#include <string>

namespace qs {
namespace {

// The record's place under a system root of this target's own (test
// builds read QS_SYSTEM_ROOT).
const std::filesystem::path& record_file() {
    static const fuzz::TempFolder root;
    static const std::filesystem::path file = [] {
        ::setenv("QS_SYSTEM_ROOT", root.path().c_str(), 1);
        const std::filesystem::path f = platform::system_path(config::names::content_location_file);
        std::filesystem::create_directories(f.parent_path());
        QS_FUZZ_CHECK(f.string().starts_with(root.path().string()));
        return f;
    }();
    return file;
}

}  // namespace
}  // namespace qs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    fuzz::write_file(record_file(), text);
    if (const auto location = system::existing_content_location()) {
        QS_FUZZ_CHECK(!location->empty() && platform::is_valid_utf8(*location));
        QS_FUZZ_CHECK(platform::trim_white_space(*location) == *location);
        QS_FUZZ_CHECK(text.find(*location) != std::string_view::npos);
    } else {
        QS_FUZZ_CHECK(!platform::is_valid_utf8(text) || platform::trim_white_space(text).empty());
    }

    std::optional<std::string> recorded;
    try {
        recorded = install::checked_content_location(std::string(text));
    } catch (const bridge::CommandError&) {
        return 0;
    }
    if (!recorded) return 0;
    // printf '%s' writes the checked location as it is.
    fuzz::write_file(record_file(), *recorded);
    QS_FUZZ_CHECK(system::existing_content_location() == recorded);
    return 0;
}
