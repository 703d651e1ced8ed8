#pragma once
// Binds the extension commands to their handlers.

#include "bridge/command_table.hpp"

namespace qs {
void register_extension_commands(CommandTable& table);
}  // namespace qs
