#include "extension/commands.hpp"

namespace qs {

void register_extension_commands(CommandTable&) {}

}  // namespace qs
