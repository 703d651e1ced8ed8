#include "system/version_info.hpp"

#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <exception>

namespace qs::system {

void to_json(Json& json, const VersionInfo& info) {
    json = Json{{"qs_version", info.qs_version}, {"installer_version", info.installer_version}};
}

std::string parse_version_text(std::string_view body) {
    std::string_view version = trim_white_space(body);
    while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return std::string(version);
}

std::optional<std::string> fetch_product_version(const Settings& settings, const VersionFetchLimits& limits) {
    http::Options options;
    options.connect_timeout = limits.connect;
    options.stall_window = limits.stall;
    options.total_timeout = limits.total;
    options.extra_ca_file = settings.extra_ca_file;
    try {
        const http::TextResponse response =
            http::fetch_text(settings.storage_base_url + std::string(kVersionFilePath), options, 64 * 1024);
        // The host's error pages (a 404 is an XML document) are no version.
        if (response.status < 200 || response.status > 299) return std::nullopt;
        // The file is plain ASCII in practice; any named character set is
        // read as UTF-8, with undecodable bytes replaced.
        return parse_version_text(decode_utf8_lossy(response.body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VersionInfo version_info(VersionCell& cell, const Settings& settings, const VersionFetchLimits& limits) {
    const auto version = cell.get_or_try_init([&] { return fetch_product_version(settings, limits); });
    return VersionInfo{.qs_version = version.value_or(""), .installer_version = settings.version};
}

}  // namespace qs::system
