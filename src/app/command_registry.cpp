#include "app/command_registry.hpp"

#include "download/commands.hpp"
#include "system/commands.hpp"

namespace qs {

void register_commands(CommandTable& table) {
    register_download_commands(table);
    register_system_commands(table);
}

}  // namespace qs
