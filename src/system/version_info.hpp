#pragma once
// The product's published version and the installer's own.

#include "bridge/json.hpp"
#include "config/settings.hpp"
#include "platform/retry.hpp"
#include "state/once_cell.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qs::system {

inline constexpr std::string_view kVersionFilePath = "/Version+Files/QS_Version_Number.txt";

struct VersionInfo {
    std::string qs_version;         // empty when the fetch failed
    std::string installer_version;  // empty when the settings hold none

    bool operator==(const VersionInfo&) const = default;
};

void to_json(bridge::Json& json, const VersionInfo& info);

// Generous limits: the fetch must end even on a connection that stalls, or
// every later caller waits behind it for good.
struct VersionFetchLimits {
    std::chrono::seconds connect{30};
    std::chrono::seconds stall{30};  // less than 1 byte/s over this gives up
    std::chrono::milliseconds total{120000};
    // A dropped connection, a stall, 408, 429 or 5xx is tried again.
    platform::RetryPolicy retry;
};

// The version in a version file's body: trimmed, every leading "v" removed.
std::string parse_version_text(std::string_view body);

// Fetches the version file from the storage host, trying failures that may
// pass again. Nullopt on any failure: no response, a status outside 2xx, a
// limit reached, a body with no version in it (the cell then stays empty and
// the next call fetches again).
std::optional<std::string> fetch_product_version(const config::Settings& settings, const VersionFetchLimits& limits);

using VersionCell = state::OnceCell<std::string>;

// The cell's version, fetching it first while it is empty.
VersionInfo version_info(VersionCell& cell, const config::Settings& settings, const VersionFetchLimits& limits);

}  // namespace qs::system
