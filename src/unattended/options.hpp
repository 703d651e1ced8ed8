#pragma once
// What one unattended run is asked to do: the command line, the values the
// managed configuration may set, and the two merged (the command line wins).
// Every value is checked where it is read, and a bad one is refused with a
// UsageError that names where it came from.

#include "install/choices.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::unattended {

inline constexpr std::string_view kProgramName = "quorel-studio-unattended";

// A bad option or configuration value; what() is the text for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values both the command line and the managed configuration can set;
// unset ones take their defaults in the run.
struct RunSettings {
    std::optional<install::InstallChoices> components;
    std::optional<std::string> content_location;  // trimmed, absolute
    std::optional<std::filesystem::path> package;  // absolute
    std::optional<std::string> storage_url;        // https, no trailing slash
    std::optional<std::string> proxy;              // as given: may carry credentials
    std::optional<std::string> persona;
    bool operator==(const RunSettings&) const = default;
};

struct CommandLine {
    RunSettings settings;
    bool json = false;
    bool dry_run = false;
    bool help = false;
    bool version = false;
};

// The arguments after the program's name. "--name VALUE" and "--name=VALUE"
// are alike; an option given twice, an unknown one or a bad value throws.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// Each value the command line sets, else the managed configuration's.
RunSettings merge(const RunSettings& command_line, const RunSettings& managed);

// The checks of each value; `source` names it in the error ("--proxy",
// "Proxy in /Library/Managed Preferences/...").
//
// Comma-separated component names (app, vst2, vst3, au, aax, extension),
// blanks around them ignored; the named ones are chosen, the rest not.
install::InstallChoices parse_components(std::string_view list, std::string_view source);
install::InstallChoices components_from_names(const std::vector<std::string>& names, std::string_view source);
// The chosen components' names, in the order above.
std::vector<std::string> component_names(const install::InstallChoices& choices);
std::string checked_content_location(std::string_view path, std::string_view source);
std::filesystem::path checked_package(std::string_view path, std::string_view source);
std::string checked_storage_url(std::string_view url, std::string_view source);
std::string checked_proxy(std::string_view url, std::string_view source);
std::string checked_persona(std::string_view name, std::string_view source);

// The --help text: every option and exit status.
std::string help_text();

}  // namespace qs::unattended
