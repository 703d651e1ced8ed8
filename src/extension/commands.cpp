/*
 * Binds two commands to the extension code: one runs the whole installation, the other only looks
 * for the agent.
 */
#include "extension/commands.hpp"

#include "extension/upia.hpp"

namespace qs::extension {

using bridge::Arguments;
using bridge::CommandContext;
using bridge::Json;

void register_commands(bridge::CommandTable& table) { register_commands(table, {}); }

void register_commands(bridge::CommandTable& table, Tuning tuning) {
    // The tuning is captured by value because the handler runs after this function has returned.
    // If the installation throws, the "complete" breadcrumb is not added.
    table.bind("install_ccx", [tuning](const Arguments&, CommandContext& context) -> Json {
        context.crash.add_breadcrumb("extension", "installation started");
        install_extension(context.events, context.ccx_download(), tuning);
        context.crash.add_breadcrumb("extension", "installation complete");
        return nullptr;
    });
    table.bind("check_upia_available", [](const Arguments&, CommandContext&) -> Json {
        return locate_agent().has_value();
    });
}

}  // namespace qs::extension
