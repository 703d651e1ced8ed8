/*
 * Fetches the product's published version and pairs it with the installer's own. version_info()
 * asks the cell, which runs fetch_product_version() when it needs a value; that function repeats
 * the request for as long as the failure may pass and the retrier grants another wait. A fetch
 * that fails in the end shows as an empty product version, not as an error.
 */
#include "system/version_info.hpp"

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <exception>
#include <thread>

namespace qs::system {

void to_json(bridge::Json& json, const VersionInfo& info) {
    json = bridge::Json{{"qs_version", info.qs_version}, {"installer_version", info.installer_version}};
}

// Trimming comes first, so that a "v" after leading blanks is at the front when the loop looks: "
// v1.2.3\n" gives "1.2.3". A body of just "v" gives the empty string.
std::string parse_version_text(std::string_view body) {
    std::string_view version = platform::trim_white_space(body);
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return std::string(version);
}

std::optional<std::string> fetch_product_version(const config::Settings& settings, const VersionFetchLimits& limits) {
    platform::http::Options options;
    options.connect_timeout = limits.connect;
    options.stall_window = limits.stall;
    options.total_timeout = limits.total;
    options.extra_ca_file = settings.extra_ca_file;
    const std::string url = settings.storage_base_url + std::string(kVersionFilePath);
    // One retrier serves the whole call; made inside the loop, it would start over with every
    // attempt and could not bound them.
    platform::Retrier retrier(limits.retry);
    for (;;) {
        std::optional<std::chrono::milliseconds> wait;
        try {
            const platform::http::TextResponse response = platform::http::fetch_text(url, options, 64 * 1024);
            if (response.status >= 200 && response.status <= 299) {
                // The file is plain ASCII in practice; any named character
                // set is read as UTF-8, with undecodable bytes replaced.
                std::string version = parse_version_text(platform::decode_utf8_lossy(response.body));
                // A blank file is an answer, not a passing fault, so it is not asked for again.
                // Returning the empty string instead would store it in the cell as the version.
                if (version.empty()) return std::nullopt;
                return version;
            }
            // The host's error pages (a 404 is an XML document) are no version.
            if (!platform::http::transient_status(response.status)) return std::nullopt;
            // Retry-After may hold a date instead of a number of seconds, hence the current time.
            wait = retrier.next_wait(
                false, response.retry_after.empty()
                           ? std::nullopt
                           : platform::parse_retry_after(response.retry_after, std::chrono::system_clock::now()));
        } catch (const platform::http::Failure& failure) {
            if (!failure.transient()) return std::nullopt;
            wait = retrier.next_wait(false, std::nullopt, failure.unresolved());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Passing statuses and passing connection failures both arrive here; no wait means the
        // retrier has given up.
        if (!wait) return std::nullopt;
        std::this_thread::sleep_for(*wait);
    }
}

VersionInfo version_info(VersionCell& cell, const config::Settings& settings, const VersionFetchLimits& limits) {
    const auto version = cell.get_or_try_init([&] { return fetch_product_version(settings, limits); });
    // A build that checks no signature says so wherever its version shows.
    std::string installer_version = settings.version;
    if (settings.package_team_id.empty()) installer_version += " (package signatures not checked)";
    return VersionInfo{.qs_version = version.value_or(""), .installer_version = std::move(installer_version)};
}

}  // namespace qs::system
