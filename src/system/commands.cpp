/*
 * Connects command names to the system functions behind them: each handler reads its arguments,
 * calls one function and turns the result into JSON. Commands that only act answer null on success
 * and report failure by throwing.
 */
#include "system/commands.hpp"

#include "system/content_location.hpp"
#include "system/platform_info.hpp"

#include <memory>
#include <optional>

namespace qs::system {

using bridge::Arguments;
using bridge::CommandContext;
using bridge::Json;

namespace {

// An empty optional becomes JSON null, so the page receives an answer rather than an error.
template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void register_commands(bridge::CommandTable& table) { register_commands(table, Tuning{}); }

void register_commands(bridge::CommandTable& table, Tuning tuning) {
    table.bind("get_platform_info", [](const Arguments&, CommandContext&) -> Json { return platform_info(); });

    // The handlers outlive this call, so the cell is held by shared pointer and the limits are
    // captured by value. Binding a second time would make a separate, empty cell.
    auto version_cell = std::make_shared<VersionCell>();
    table.bind("get_version_info", [version_cell, tuning](const Arguments&, CommandContext& context) -> Json {
        return version_info(*version_cell, context.settings, tuning.version_fetch);
    });

    table.bind("get_existing_content_location", [](const Arguments&, CommandContext&) -> Json {
        return or_null(existing_content_location());
    });
    table.bind("browse_directory", [](const Arguments& args, CommandContext& context) -> Json {
        const auto default_path = args.required<std::string>("defaultPath");
        // A cancelled picker and a missing one both come back as null.
        return or_null(browse_directory(context.folder_picker, default_path));
    });
    table.bind("get_disk_space", [tuning](const Arguments& args, CommandContext&) -> Json {
        return or_null(disk_space(args.required<std::string>("path"), tuning.df_time_limit));
    });
    table.bind("check_content_location_writable", [](const Arguments& args, CommandContext&) -> Json {
        check_content_location_writable(args.required<std::string>("path"));
        return nullptr;
    });

    table.bind("launch_app", [](const Arguments&, CommandContext&) -> Json {
        launch_app();
        return nullptr;
    });
    table.bind("launch_premiere", [tuning](const Arguments&, CommandContext&) -> Json {
        launch_premiere(tuning.open_by_name_limit);
        return nullptr;
    });
}

}  // namespace qs::system
