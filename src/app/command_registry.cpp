#include "app/command_registry.hpp"

#include "download/commands.hpp"
#include "extension/commands.hpp"
#include "install/commands.hpp"
#include "system/commands.hpp"

namespace qs {

void register_commands(CommandTable& table) {
    register_download_commands(table);
    register_install_commands(table);
    register_extension_commands(table);
    register_system_commands(table);
}

}  // namespace qs
