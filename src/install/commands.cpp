#include "install/commands.hpp"

namespace qs {

void register_install_commands(CommandTable&) {}

}  // namespace qs
