#include "system/commands.hpp"

#include "system/platform_info.hpp"

namespace qs {

void register_system_commands(CommandTable& table) {
    table.bind("get_platform_info", [](const Arguments&, CommandContext&) -> Json { return platform_info(); });
}

}  // namespace qs
