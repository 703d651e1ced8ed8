#include "extension/commands.hpp"

#include "extension/upia.hpp"

namespace qs {

void register_extension_commands(CommandTable& table) { register_extension_commands(table, {}); }

void register_extension_commands(CommandTable& table, extension::Tuning tuning) {
    table.bind("install_ccx", [tuning](const Arguments&, CommandContext& context) -> Json {
        context.crash.add_breadcrumb("extension", "installation started");
        extension::install_extension(context.events, context.ccx_download, context.artifacts.ccx, tuning);
        context.crash.add_breadcrumb("extension", "installation complete");
        return nullptr;
    });
    table.bind("check_upia_available", [](const Arguments&, CommandContext&) -> Json {
        return extension::locate_agent().has_value();
    });
}

}  // namespace qs
