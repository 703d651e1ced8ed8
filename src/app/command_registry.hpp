#pragma once
// Every command of the application, bound by the subsystem that owns it.

#include "bridge/command_table.hpp"

namespace qs::app {
void register_commands(bridge::CommandTable& table);
}  // namespace qs::app
