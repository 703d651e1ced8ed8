#pragma once
// The fourteen command names in matching order, each bound to its handler
// by the subsystem that implements it. A name without a handler is refused
// like an unknown one.

#include "bridge/arguments.hpp"
#include "bridge/command_context.hpp"

#include "bridge/json.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace qs::bridge {

// Decodes its arguments, runs, and returns the JSON result (null for none).
// Fails by throwing CommandError, CommandMessage or ArgumentError.
using CommandHandler = std::function<Json(const Arguments&, CommandContext&)>;

inline constexpr std::array<std::string_view, 14> kCommandNames = {
    "start_installer_download",
    "get_download_progress",
    "run_installer",
    "write_questionnaire",
    "install_ccx",
    "check_upia_available",
    "get_version_info",
    "get_platform_info",
    "get_existing_content_location",
    "browse_directory",
    "get_disk_space",
    "check_content_location_writable",
    "launch_app",
    "launch_premiere",
};

class CommandTable {
public:
    // Throws std::logic_error for a name outside the fourteen.
    void bind(std::string_view name, CommandHandler handler);
    // Null when the name is unknown or not bound yet.
    const CommandHandler* find(std::string_view name) const;

private:
    std::array<CommandHandler, kCommandNames.size()> handlers_{};
};

}  // namespace qs::bridge
