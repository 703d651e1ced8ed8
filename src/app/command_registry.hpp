#pragma once
// Every command of the application, bound by the subsystem that owns it.

#include "bridge/command_table.hpp"

namespace qs {
void register_commands(CommandTable& table);
}  // namespace qs
