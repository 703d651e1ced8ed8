#pragma once
// Binds the install commands to their handlers.

#include "bridge/command_table.hpp"

namespace qs {
void register_install_commands(CommandTable& table);
}  // namespace qs
