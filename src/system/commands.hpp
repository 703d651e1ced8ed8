#pragma once
// Binds the system-service commands to their handlers.

#include "bridge/command_table.hpp"
#include "system/disk_space.hpp"
#include "system/launching.hpp"
#include "system/version_info.hpp"

#include <chrono>

namespace qs::system {

// The fixed limits, as parameters so tests can run fast.
struct Tuning {
    VersionFetchLimits version_fetch;
    std::chrono::milliseconds df_time_limit = kDfTimeLimit;
    std::chrono::milliseconds open_by_name_limit = kOpenByNameTimeLimit;
};

// Every call of get_version_info shares the one version cell made here:
// bind once per process.
void register_commands(bridge::CommandTable& table);
void register_commands(bridge::CommandTable& table, Tuning tuning);

}  // namespace qs::system
