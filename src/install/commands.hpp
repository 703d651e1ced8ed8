#pragma once
// Binds the install commands to their handlers.

#include "bridge/command_table.hpp"

namespace qs::install {
// "run_installer" and "write_questionnaire".
void register_commands(bridge::CommandTable& table);
}  // namespace qs::install
