/*
 * Turns a property list left on the machine into settings for an unattended run.
 * read_managed_configuration() opens the file, checks its kind, owner, permissions and size, and
 * parses its text; configuration_from() then looks each entry up in the keys() table, whose
 * function checks the value and stores it. Unknown names are collected rather than refused. A
 * missing file gives an empty configuration, while an unusable file or a value of the wrong type
 * ends in a UsageError that says where.
 */
#include "unattended/managed_configuration.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>

namespace qs::unattended {
namespace {

std::string source_of(std::string_view key, const std::filesystem::path& file) {
    return std::string(key) + " in " + file.string();
}

// The result refers into `value`, which must outlive its use.
const std::string& text_value(const PropertyValue& value, const std::string& source) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    throw UsageError(source + ": must be a string, not " + type_name(value));
}

// One accepted key: its exact name, and the function that checks a value and writes it to its
// field of RunSettings. `source` names the key and file for error messages.
struct Key {
    std::string_view name;
    std::function<void(RunSettings&, const PropertyValue&, const std::string& source)> apply;
};

// Built on the first call and shared after that. The array's size must match its rows: a spare
// slot would have an empty name and no function to call.
const std::array<Key, 6>& keys() {
    static const std::array<Key, 6> table{{
        {"Components",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             // Both an array of names and a single string are accepted here; the other keys take a
             // string only.
             if (const auto* names = std::get_if<std::vector<std::string>>(&v))
                 s.components = components_from_names(*names, source);
             else if (const auto* list = std::get_if<std::string>(&v))
                 s.components = parse_components(*list, source);
             else
                 throw UsageError(source + ": must be an array of strings, not " + type_name(v));
         }},
        {"ContentLocation",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             s.content_location = checked_content_location(text_value(v, source), source);
         }},
        {"PackagePath",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             s.package = checked_package(text_value(v, source), source);
         }},
        {"StorageURL",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             s.storage_url = checked_storage_url(text_value(v, source), source);
         }},
        {"Proxy",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             s.proxy = checked_proxy(text_value(v, source), source);
         }},
        {"Persona",
         [](RunSettings& s, const PropertyValue& v, const std::string& source) {
             s.persona = checked_persona(text_value(v, source), source);
         }},
    }};
    return table;
}

}  // namespace

ManagedConfiguration configuration_from(const PropertyDictionary& dictionary, const std::filesystem::path& file) {
    ManagedConfiguration configuration;
    for (const auto& [name, value] : dictionary) {
        const auto& table = keys();
        // The match is exact, case included: "proxy" is not "Proxy" and lands among the ignored
        // keys.
        const auto key = std::find_if(table.begin(), table.end(), [&](const Key& k) { return k.name == name; });
        if (key == table.end()) {
            // Cut to 64 characters, so an overlong name stays short wherever it is shown.
            configuration.ignored_keys.push_back(platform::first_scalar_values(name, 64));
            continue;
        }
        key->apply(configuration.settings, value, source_of(key->name, file));
    }
    return configuration;
}

ManagedConfiguration read_managed_configuration(const std::filesystem::path& file) {
    const std::string shown = file.string();
    // A symbolic link as the last part of the path is refused. Without O_NONBLOCK, opening a named
    // pipe would wait for a writer before the file-kind check below could turn it away.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        throw UsageError(shown + ": cannot be read: " + std::generic_category().message(errno));
    }
    // Asked of the descriptor, not the path, so the checks hold for the very file that is read
    // even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw UsageError(shown + ": cannot be read: " + std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode)) throw UsageError(shown + ": is not a file");
    // A root-owned file with mode 0644 passes; 0664 fails on the group's write bit.
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UsageError(shown + ": is not used: it must belong to the superuser and be writable by no one else");
    // Tested before reading, so an oversized file is not loaded first.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxPropertyListBytes)
        throw UsageError(shown + ": is not a managed configuration: larger than " +
                         std::to_string(kMaxPropertyListBytes) + " bytes");
    const std::optional<std::string> text = platform::read_to_end(fd.get());
    if (!text) throw UsageError(shown + ": cannot be read: " + std::generic_category().message(errno));
    // The parser's error does not name the file, so it is put in front here; errors about a key's
    // value already carry key and file.
    try {
        return configuration_from(parse_property_list(*text), file);
    } catch (const PropertyListError& e) {
        throw UsageError(shown + ": is not a managed configuration: " + e.what());
    }
}

}  // namespace qs::unattended
