#pragma once
// Binds the system-service commands to their handlers.

#include "bridge/command_table.hpp"

namespace qs {
void register_system_commands(CommandTable& table);
}  // namespace qs
