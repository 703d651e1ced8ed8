/*
 * Checks the settings of an unattended run and gathers them into a RunSettings. parse_command_line
 * looks each argument up in the kOptions table, whose apply function runs the matching check and
 * stores the result in the CommandLine; merge then fills what the command line left unset from the
 * managed configuration. The checks can also be called alone with a source of the caller's
 * choosing, and they end a bad value through refuse, which throws a UsageError beginning with that
 * source. No state is kept between calls.
 */
#include "unattended/options.hpp"

#include "bridge/command_error.hpp"
#include "config/identity.hpp"
#include "install/installation.hpp"
#include "platform/text.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

namespace qs::unattended {
namespace {

// One row ties the name a user writes to the choice it switches on, through a pointer to member,
// so parsing and listing walk one table instead of branching per component.
struct ComponentName {
    std::string_view name;
    bool install::InstallChoices::*member;
};
// The row order is also the order of component_names and of the list in error texts. The array
// size must match the number of rows: a row left over would hold an empty name and a null member
// pointer, which component_names would then use.
constexpr std::array<ComponentName, 6> kComponents{{
    {"app", &install::InstallChoices::standalone},
    {"vst2", &install::InstallChoices::vst2},
    {"vst3", &install::InstallChoices::vst3},
    {"au", &install::InstallChoices::au},
    {"aax", &install::InstallChoices::aax},
    {"extension", &install::InstallChoices::premiere_ccx},
}};

// The answers the questionnaire page offers; the record holds one of them.
constexpr std::array<std::string_view, 7> kPersonas{
    "pro_sound_designer", "film_video_editor", "filmmaker", "content_creator",
    "composer",           "music_producer",    "hobbyist",
};

// A separator goes in only once something has been written, so "app" and "au" give "app, au". The
// parameter is auto because the callers pass a vector and arrays of different lengths.
std::string joined(auto names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::string known_components() {
    std::vector<std::string_view> names;
    for (const auto& c : kComponents) names.push_back(c.name);
    return joined(names);
}

// Being noreturn, it lets callers use an iterator or optional straight after the failed test, with
// no else branch. The text reads like "--json: takes no value".
[[noreturn]] void refuse(std::string_view source, const std::string& why) {
    throw UsageError(std::string(source) + ": " + why);
}

// Text from outside: UTF-8 with no control character in it.
void require_plain_text(std::string_view value, std::string_view source) {
    // Callers run this on the whole value before they split, resolve or parse it, so an error that
    // quotes the value later stays on one line.
    if (platform::has_control_or_line_break(value))
        refuse(source, "the value must be UTF-8 text without line breaks or other control characters");
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as libcurl's parser reads it, as a request would; nullopt for a
// part it does not hold.
struct UrlParts {
    // The deleter frees the handle on every way out, also when a check throws. curl_url() gives
    // null when memory runs out, and the constructor then leaves parsed false.
    UrlHandle handle{curl_url(), &curl_url_cleanup};
    bool parsed = false;

    explicit UrlParts(const std::string& url) {
        // Without CURLU_NON_SUPPORT_SCHEME the parser refuses schemes that libcurl has no transfer
        // protocol for, such as socks5, and such proxies could not be checked. c_str() would end
        // at an embedded NUL, so control characters have to be refused before this point.
        parsed = handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    // An absent part and a failed lookup both come back as nullopt. With flags of 0 the text is
    // not percent-decoded.
    std::optional<std::string> part(CURLUPart which) const {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
        // libcurl allocates the text for the caller, so it is copied first and then released with
        // curl_free.
        std::string text(value);
        curl_free(value);
        return text;
    }
};

std::string scheme_of(std::string_view url) {
    const auto colon = url.find("://");
    return colon == std::string_view::npos ? std::string() : platform::ascii_lower(url.substr(0, colon));
}

// A row of the option table; takes_value decides whether parse_command_line looks for a value or
// refuses one.
struct Option {
    std::string_view name;
    bool takes_value;
    // A plain function pointer is enough because the lambdas in the table capture nothing. For a
    // flag the value passed is an empty string.
    void (*apply)(CommandLine&, const std::string& value, std::string_view source);
};

// Both parameters deduce T, so the check's return type must be exactly the type the setting holds.
// An occupied slot means a repeated option, which is refused even when both values are equal.
template <class T>
void set_once(std::optional<T>& slot, T value, std::string_view source) {
    if (slot) refuse(source, "given more than once");
    slot = std::move(value);
}

// The flag itself records that the option was seen, which works because CommandLine starts each
// flag as false.
void set_flag(bool& flag, std::string_view source) {
    if (flag) refuse(source, "given more than once");
    flag = true;
}

// "--help" and "-h" share one flag, so giving both counts as a repeat and is refused. The array
// size must match the rows: a spare row would have an empty name and a null apply, and an empty
// argument would match it and call through null.
constexpr std::array<Option, 11> kOptions{{
    {"--components", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         // The value is checked before set_once looks at the slot, so a repeated option with a bad
         // value is refused for the value, not for the repeat.
         set_once(c.settings.components, parse_components(v, s), s);
     }},
    {"--content-location", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         set_once(c.settings.content_location, checked_content_location(v, s), s);
     }},
    {"--package", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         set_once(c.settings.package, checked_package(v, s), s);
     }},
    {"--storage-url", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         set_once(c.settings.storage_url, checked_storage_url(v, s), s);
     }},
    {"--proxy", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         set_once(c.settings.proxy, checked_proxy(v, s), s);
     }},
    {"--persona", true,
     [](CommandLine& c, const std::string& v, std::string_view s) {
         set_once(c.settings.persona, checked_persona(v, s), s);
     }},
    {"--json", false, [](CommandLine& c, const std::string&, std::string_view s) { set_flag(c.json, s); }},
    {"--dry-run", false, [](CommandLine& c, const std::string&, std::string_view s) { set_flag(c.dry_run, s); }},
    {"--help", false, [](CommandLine& c, const std::string&, std::string_view s) { set_flag(c.help, s); }},
    {"-h", false, [](CommandLine& c, const std::string&, std::string_view s) { set_flag(c.help, s); }},
    {"--version", false, [](CommandLine& c, const std::string&, std::string_view s) { set_flag(c.version, s); }},
}};

}  // namespace

// Accepts a list only when it has at least one name and each is known and named once. It throws at
// the first bad name, so no partly filled choice reaches the caller.
install::InstallChoices components_from_names(const std::vector<std::string>& names, std::string_view source) {
    // All six are written out as false so that a component nobody named stays unchosen, whatever
    // defaults the struct may have.
    install::InstallChoices choices{false, false, false, false, false, false};
    std::vector<std::string_view> seen;
    for (const std::string& raw : names) {
        // Both the table lookup and the duplicate test use the trimmed name: "app" and " app " are
        // the same component. Case counts, so "App" is unknown.
        const std::string_view name = platform::trim_ascii_space(raw);
        if (name.empty()) refuse(source, "an empty component name (known: " + known_components() + ")");
        const auto known = std::find_if(kComponents.begin(), kComponents.end(),
                                        [&](const ComponentName& c) { return c.name == name; });
        // The quoted name is cut to 64 characters, which keeps the message readable when the input
        // is very long.
        if (known == kComponents.end())
            refuse(source, "unknown component \"" + platform::first_scalar_values(name, 64) +
                               "\" (known: " + known_components() + ")");
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            refuse(source, "the component \"" + std::string(name) + "\" is named twice");
        seen.push_back(name);
        // The arrow binds tighter than .*, so this sets the field of choices that the found row
        // points to.
        choices.*known->member = true;
    }
    // Reached with an empty vector, which is also what parse_components passes for a blank list.
    if (seen.empty()) refuse(source, "no component named (known: " + known_components() + ")");
    return choices;
}

// Only splits; trimming, lookup and duplicates are left to components_from_names. For "app, au"
// the comma is at 3, giving "app"; the search restarts at 4, finds no comma and takes " au" as the
// last name.
install::InstallChoices parse_components(std::string_view list, std::string_view source) {
    require_plain_text(list, source);
    std::vector<std::string> names;
    // Splitting a blank list would yield one empty name and the error for that. Skipping it leads
    // to "no component named" instead. Empty pieces elsewhere, as in "app,,au" or "app,", are kept
    // and refused.
    if (!platform::trim_ascii_space(list).empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = list.find(',', start);
            names.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return components_from_names(names, source);
}

// Follows the table and not the order the user wrote, so "au,app" is listed as app, au.
std::vector<std::string> component_names(const install::InstallChoices& choices) {
    std::vector<std::string> names;
    for (const auto& c : kComponents)
        if (choices.*c.member) names.emplace_back(c.name);
    return names;
}

// The path rules live in the install code. This wrapper turns its CommandError into a UsageError
// that carries the source; other exceptions pass through unchanged.
std::string checked_content_location(std::string_view path, std::string_view source) {
    std::optional<std::string> checked;
    try {
        checked = install::checked_content_location(std::string(path));
    } catch (const bridge::CommandError& e) {
        refuse(source, e.detail());
    }
    // No exception but no value either means that nothing was given. That is an error here, since
    // a setting that is present must name a place.
    if (!checked) refuse(source, "the path is empty");
    return *checked;
}

// A relative path is resolved against the current directory at this moment, so a later change of
// directory does not alter which file is meant. Blanks around the path are not trimmed.
std::filesystem::path checked_package(std::string_view path, std::string_view source) {
    require_plain_text(path, source);
    if (path.empty()) refuse(source, "the path is empty");
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
    if (ec) refuse(source, std::string(path) + ": " + ec.message());
    // stat follows symbolic links, so a link to a regular file is accepted, and the returned path
    // is still that of the link.
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0)
        refuse(source, absolute.string() + ": " + std::generic_category().message(errno));
    // A directory exists and passes stat, so it has to be turned away separately.
    if (!S_ISREG(info.st_mode)) refuse(source, absolute.string() + " is not a file");
    return absolute;
}

std::string checked_storage_url(std::string_view url, std::string_view source) {
    require_plain_text(url, source);
    std::string base(url);
    while (base.ends_with('/')) base.pop_back();
    if (scheme_of(base) != "https") refuse(source, "the storage URL must start with https://");
    // The part lookups below rely on parsed having been tested first; the || stops before asking a
    // failed handle for its host.
    const UrlParts parts(base);
    if (!parts.parsed || !parts.part(CURLUPART_HOST)) refuse(source, "not a URL with a host name");
    if (parts.part(CURLUPART_USER) || parts.part(CURLUPART_PASSWORD))
        refuse(source, "the storage URL must not carry a user name or password");
    if (parts.part(CURLUPART_QUERY) || parts.part(CURLUPART_FRAGMENT))
        refuse(source, "the storage URL must not carry a query (?) or fragment (#)");
    return base;
}

// Returns the text exactly as given, credentials included. The refusals name only the source and
// the rule, never the value, so a password in it does not end up in an error message.
std::string checked_proxy(std::string_view url, std::string_view source) {
    require_plain_text(url, source);
    static constexpr std::array<std::string_view, 6> kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const std::string scheme = scheme_of(url);
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end())
        refuse(source, "the proxy must be a URL starting with " + joined(kSchemes) + " and ://");
    const UrlParts parts{std::string(url)};
    if (!parts.parsed || !parts.part(CURLUPART_HOST)) refuse(source, "not a URL with a host name");
    return std::string(url);
}

// Needs no separate plain-text check, because only an exact match with a table entry gets through.
// Blanks at the ends are dropped from the result.
std::string checked_persona(std::string_view name, std::string_view source) {
    const std::string_view trimmed = platform::trim_ascii_space(name);
    if (std::find(kPersonas.begin(), kPersonas.end(), trimmed) == kPersonas.end())
        refuse(source, "unknown persona \"" + platform::first_scalar_values(trimmed, 64) + "\" (known: " +
                           joined(kPersonas) + ")");
    return std::string(trimmed);
}

// Reads from left to right and throws at the first error. Asking for help does not end the loop,
// so a bad option after "--help" is still refused.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only the first equals sign splits, and only after a double dash: "--proxy=a=b" gives the
        // name "--proxy" and the value "a=b". With npos, the substr below takes the whole
        // argument.
        const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);
        const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == kOptions.end()) {
            const std::string shown = platform::first_scalar_values(argument, 64);
            throw UsageError(argument.starts_with('-') ? "unknown option \"" + shown + "\" (see --help)"
                                                       : "unexpected argument \"" + shown + "\" (see --help)");
        }
        std::string value;
        if (!option->takes_value) {
            // Even "--json=" with nothing after the sign is refused.
            if (equals != std::string::npos) refuse(name, "takes no value");
        } else if (equals != std::string::npos) {
            // May be empty, as in "--persona="; the option's own check then refuses it.
            value = argument.substr(equals + 1);
        } else {
            // A following option is a forgotten value, not a value that looks like one.
            if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--")) refuse(name, "needs a value");
            // Advancing i consumes the value so that the loop does not read it as an option. A
            // value with a single dash is taken as it is, while one beginning with "--" has to be
            // written with the equals sign.
            value = arguments[++i];
        }
        option->apply(line, value, name);
    }
    return line;
}

// Chooses field by field and never mixes within one: if the command line names vst3 and the
// managed configuration app and au, only vst3 is chosen. A field unset in both stays unset. A new
// RunSettings field must be added here too, or it would come out empty.
RunSettings merge(const RunSettings& command_line, const RunSettings& managed) {
    const auto pick = [](const auto& first, const auto& second) { return first ? first : second; };
    return RunSettings{
        .components = pick(command_line.components, managed.components),
        .content_location = pick(command_line.content_location, managed.content_location),
        .package = pick(command_line.package, managed.package),
        .storage_url = pick(command_line.storage_url, managed.storage_url),
        .proxy = pick(command_line.proxy, managed.proxy),
        .persona = pick(command_line.persona, managed.persona),
    };
}

// The component, persona, option and key names below are typed by hand, not built from the tables,
// so a change to a table needs the same change here.
std::string help_text() {
    std::string text = "usage: " + std::string(kProgramName) + " [OPTIONS]\n";
    // The raw string starts with a line break, which leaves a blank line after the usage line.
    text += R"(
Installs Quorel Studio without a window, for device-management tools. It must
run as the superuser; it downloads and verifies the package, checks that this
Mac can take it, installs the chosen components and writes a receipt.

Options (each may also be written --name=VALUE):
  --components LIST       comma-separated: app, vst2, vst3, au, aax, extension
                          (default: all of them; the extension only where
                          Adobe's plug-in agent is installed)
  --content-location PATH where the sound library goes (default: the folder
                          an earlier installation recorded, else the
                          product's default); recorded for the product
  --package FILE          install this local package instead of downloading
                          one (offline); its digest is taken as it is
  --storage-url URL       the storage base URL to download from, e.g. a
                          mirror inside the organisation (https only)
  --proxy URL             the proxy for every download (http://, https://,
                          socks5://...; credentials allowed, never shown)
  --persona NAME          record the questionnaire answer (left out unless
                          given): pro_sound_designer, film_video_editor,
                          filmmaker, content_creator, composer,
                          music_producer, hobbyist
  --json                  one JSON object per line on standard output: each
                          step, the download's progress and the result
  --dry-run               download and verify the package and run the checks
                          before installation, then stop: installs nothing
  --help, -h              this text
  --version               the installer's version

The same settings can come from the managed configuration, a property list
at "/Library/Managed Preferences/com.quorel.studio.mini-installer.plist"
(keys Components, ContentLocation, PackagePath, StorageURL, Proxy, Persona);
an option on the command line wins over its key.

Exit status:
   0  installed (or the dry run found nothing in the way)
   1  an unexpected fault of the installer
  64  usage: a bad option or managed-configuration value
  65  not run as the superuser
  66  busy: another unattended installation is running
  67  preflight: this Mac cannot take the package (signature, disk space,
      the product is open, processor, macOS version, content location)
  68  download: a package could not be downloaded or kept
  69  verification: a package did not match its published checksum
  70  installation: the package installation failed
  71  extension: the product was installed, the Premiere Pro extension not

The receipt, "/Library/Application Support/Quorel/Quorel Studio/InstallReceipt.json",
is written after every installation that went through. See docs/deploy.md.
)";
    return text;
}

}  // namespace qs::unattended
