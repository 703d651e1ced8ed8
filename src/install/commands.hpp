#pragma once
// Binds the install commands to their handlers.

#include "bridge/command_table.hpp"

namespace qs {
// "run_installer" and "write_questionnaire".
void register_install_commands(CommandTable& table);
}  // namespace qs
