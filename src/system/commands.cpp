#include "system/commands.hpp"

#include "system/content_location.hpp"
#include "system/platform_info.hpp"

#include <memory>
#include <optional>

namespace qs {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void register_system_commands(CommandTable& table) { register_system_commands(table, system::Tuning{}); }

void register_system_commands(CommandTable& table, system::Tuning tuning) {
    table.bind("get_platform_info", [](const Arguments&, CommandContext&) -> Json { return platform_info(); });

    auto version_cell = std::make_shared<system::VersionCell>();
    table.bind("get_version_info", [version_cell, tuning](const Arguments&, CommandContext& context) -> Json {
        return system::version_info(*version_cell, context.settings, tuning.version_fetch);
    });

    table.bind("get_existing_content_location", [](const Arguments&, CommandContext&) -> Json {
        return or_null(system::existing_content_location());
    });
    table.bind("browse_directory", [](const Arguments& args, CommandContext& context) -> Json {
        const auto default_path = args.required<std::string>("defaultPath");
        return or_null(system::browse_directory(context.folder_picker, default_path));
    });
    table.bind("get_disk_space", [tuning](const Arguments& args, CommandContext&) -> Json {
        return or_null(system::disk_space(args.required<std::string>("path"), tuning.df_time_limit));
    });
    table.bind("check_content_location_writable", [](const Arguments& args, CommandContext&) -> Json {
        system::check_content_location_writable(args.required<std::string>("path"));
        return nullptr;
    });

    table.bind("launch_app", [](const Arguments&, CommandContext&) -> Json {
        system::launch_app();
        return nullptr;
    });
    table.bind("launch_premiere", [tuning](const Arguments&, CommandContext&) -> Json {
        system::launch_premiere(tuning.open_by_name_limit);
        return nullptr;
    });
}

}  // namespace qs
