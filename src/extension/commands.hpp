#pragma once
// Binds the extension commands to their handlers.

#include "bridge/command_table.hpp"
#include "extension/installation.hpp"

namespace qs {
// "install_ccx" and "check_upia_available".
void register_extension_commands(CommandTable& table);
void register_extension_commands(CommandTable& table, extension::Tuning tuning);
}  // namespace qs
