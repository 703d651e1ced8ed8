#pragma once
// Size and free space of the disk that holds a path, as `df -k` reports them.

#include "bridge/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs::system {

struct DiskSpaceInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;

    bool operator==(const DiskSpaceInfo&) const = default;
};

void to_json(bridge::Json& json, const DiskSpaceInfo& info);

// `df -k` output: the second line's second and fourth fields, in 1024-byte
// blocks; a field that is not a number counts as 0. Nullopt without a
// second line or with fewer than four fields on it.
std::optional<DiskSpaceInfo> parse_df_output(std::string_view output);

// Where removable and network volumes are mounted, one folder each.
inline constexpr std::string_view kVolumesFolder = "/Volumes";

// An offline network share can hang `df`.
inline constexpr std::chrono::seconds kDfTimeLimit{15};

// Runs `df -k` on `path`, or on its nearest existing ancestor when `path`
// does not exist yet (the disk it would be created on). Nullopt when there
// is no such folder, when that folder is the volumes folder itself (the
// path is on a volume that is not mounted), or when `df` fails or runs out
// of time. Throws CommandError (IO) when `df` cannot be started.
std::optional<DiskSpaceInfo> disk_space(const std::string& path,
                                        std::chrono::milliseconds time_limit = kDfTimeLimit);

}  // namespace qs::system
