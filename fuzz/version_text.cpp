// The product's version file, read as the version fetch reads it (any bytes,
// decoded leniently), and the get_version_info answer made from it, which
// the page reads back as JSON.

#include "bridge/bridge.hpp"
#include "platform/text.hpp"
#include "system/version_info.hpp"

#include "fuzz_support.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string body = platform::decode_utf8_lossy(fuzz::text_of(data, size));
    const std::string version = system::parse_version_text(body);
    QS_FUZZ_CHECK(platform::is_valid_utf8(version));
    QS_FUZZ_CHECK(!version.starts_with('v'));
    QS_FUZZ_CHECK(body.find(version) != std::string::npos);
    // Nothing but white space and "v"s around it is dropped.
    const std::string_view trimmed = platform::trim_white_space(body);
    QS_FUZZ_CHECK(trimmed.ends_with(version));
    QS_FUZZ_CHECK(trimmed.substr(0, trimmed.size() - version.size()).find_first_not_of('v') == std::string_view::npos);

    const system::VersionInfo info{version, body};
    const bridge::Json answer = bridge::Json::parse(bridge::ok_envelope(bridge::Json(info)));
    QS_FUZZ_CHECK(answer.at("value").at("qs_version") == version);
    QS_FUZZ_CHECK(answer.at("value").at("installer_version") == body);
    return 0;
}
