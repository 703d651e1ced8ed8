/*
 * Turns the persona answer into a small JSON record and stores it in the support folder through
 * write_and_replace. The result of that write is dropped, so a caller cannot learn from here
 * whether a record was saved.
 */
#include "install/questionnaire.hpp"

#include "bridge/json.hpp"
#include "config/names.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cstdint>

namespace qs::install {

std::filesystem::path questionnaire_folder() {
    const std::filesystem::path relative{config::names::support_folder};
    if (auto home = platform::home_folder()) return *home / relative;
    return relative;
}

std::string questionnaire_json(const std::string& version, const std::string& persona,
                               std::chrono::system_clock::time_point now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    bridge::Json record;
    record["installer_version"] = version;
    record["persona"] = persona;
    // Clamped before the unsigned cast, as -5 would otherwise wrap to a huge number.
    record["timestamp"] = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
    // Invalid UTF-8 in either string becomes U+FFFD; the default handler would throw.
    return record.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

void record_questionnaire(const std::string& version, const std::optional<std::string>& persona) {
    if (!persona) return;
    const std::filesystem::path folder = questionnaire_folder();
    // With an error code passed in, create_directories reports a failure there instead of
    // throwing.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    (void)platform::write_and_replace(folder / config::names::questionnaire_file,
                                      questionnaire_json(version, *persona, std::chrono::system_clock::now()));
}

}  // namespace qs::install
