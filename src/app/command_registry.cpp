/*
 * Fills the command table by letting the download, install, extension and system parts each bind
 * their own handlers to it.
 */
#include "app/command_registry.hpp"

#include "download/commands.hpp"
#include "extension/commands.hpp"
#include "install/commands.hpp"
#include "system/commands.hpp"

namespace qs::app {

void register_commands(bridge::CommandTable& table) {
    download::register_commands(table);
    install::register_commands(table);
    extension::register_commands(table);
    system::register_commands(table);
}

}  // namespace qs::app
