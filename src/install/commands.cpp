/*
 * Turns calls from the bridge into work: "run_installer" decodes its arguments and hands them to
 * run_installation with the context's services and verified package, while "write_questionnaire"
 * only records the persona. Both answer null when they finish; a failed installation leaves as an
 * exception.
 */
#include "install/commands.hpp"

#include "install/choices.hpp"
#include "install/installation.hpp"
#include "install/questionnaire.hpp"

#include <memory>
#include <stdexcept>

namespace qs::install {

using bridge::Arguments;
using bridge::CommandContext;
using bridge::Json;

namespace {

// Rethrows a decoding error with the argument and command named, which the decoder itself cannot
// know.
InstallChoices choices_argument(const Arguments& args) {
    const Json value = args.required<Json>("choices");
    try {
        return decode_install_choices(value);
    } catch (const std::invalid_argument& e) {
        throw bridge::ArgumentError(std::string("invalid args `choices` for command `run_installer`: ") + e.what());
    }
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    // Shared by every call of this table: one installation at a time.
    auto gate = std::make_shared<InstallationGate>();
    // The captured shared_ptr keeps the gate alive after this function returns. Malformed choices
    // fail before the gate is entered.
    table.bind("run_installer", [gate](const Arguments& args, CommandContext& context) -> Json {
        const InstallRequest request{
            .choices = choices_argument(args),
            .content_location = args.optional<std::string>("contentLocation"),
            .persona = args.optional<std::string>("persona"),
        };
        run_installation(
            {context.events, context.crash, context.settings.version, context.settings.package_team_id}, request,
            *gate, context.artifacts.installer.verified_package());
        return nullptr;
    });
    table.bind("write_questionnaire", [](const Arguments& args, CommandContext& context) -> Json {
        record_questionnaire(context.settings.version, args.optional<std::string>("persona"));
        return nullptr;
    });
}

}  // namespace qs::install
