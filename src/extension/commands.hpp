#pragma once
// Binds the extension commands to their handlers.

#include "bridge/command_table.hpp"
#include "extension/installation.hpp"

namespace qs::extension {
// "install_ccx" and "check_upia_available".
void register_commands(bridge::CommandTable& table);
void register_commands(bridge::CommandTable& table, Tuning tuning);
}  // namespace qs::extension
