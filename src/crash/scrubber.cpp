/*
 * Replaces the user's home folder with "~" and the machine's names with "<host>" in plain text and
 * in chosen members of an event. Construction turns raw folders and a host name into two lists,
 * longest first, which text() reads without changing them. text() scans from left to right and
 * tries homes before host names at each position; event() walks the JSON and passes the strings it
 * meets through text().
 */
#include "crash/scrubber.hpp"

#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

namespace qs::crash {
namespace {

// Bytes from 0x80 up count as name characters, so a UTF-8 letter continues a name: "Mac" is not
// found in "Macé".
bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '-' || c == '_' || u >= 0x80;
}

// Whole names only: "/home/al" is not in "/home/alice", "Mac" not in
// "Mac.lan"; a dot that ends a sentence still ends the name.
bool ends_name(std::string_view text, std::size_t after) {
    if (after == text.size()) return true;
    if (name_char(text[after])) return false;
    return text[after] != '.' || after + 1 == text.size() || !name_char(text[after + 1]);
}

// A dot in front joins too: "Mac" in "my.Mac" is the tail of a longer name and stays.
bool starts_name(std::string_view text, std::size_t at) {
    return at == 0 || (!name_char(text[at - 1]) && text[at - 1] != '.');
}

// Where a bare host name is the machine and not a word of a sentence.
bool host_position(std::string_view text, std::size_t at, std::size_t after) {
    const std::string_view before = text.substr(0, at);
    if (before.ends_with("://")) {
        // "://admin:secret@iMac": a name before an "@" is the user.
        const std::size_t end = text.find_first_of("/?#@ \t\r\n\"'", after);
        // The search stops at the first delimiter, so an "@" further on does not count: in
        // "://Mac/a@b" it ends at "/" and Mac is the host.
        return end == std::string_view::npos || text[end] != '@';
    }
    // A user must stand directly before the "@", so "ask @Mac" is left alone.
    if (before.size() >= 2 && before.back() == '@' &&
        std::isspace(static_cast<unsigned char>(before[before.size() - 2])) == 0)
        return true;
    // A whole path component; a space carries a file name on ("/Volumes/Mac HD").
    if (before.ends_with('/'))
        return !(after + 1 < text.size() && text[after] == ' ' && name_char(text[after + 1]));
    return false;
}

void scrub_strings(const Scrubber& scrubber, nlohmann::json& value, bool keys_too) {
    if (value.is_string()) {
        value = scrubber.text(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) scrub_strings(scrubber, item, keys_too);
    } else if (value.is_object()) {
        // Keys cannot be changed in place, so a new object is built. Two keys that scrub to the
        // same text end as one entry with the value visited last.
        nlohmann::json out = nlohmann::json::object();
        for (auto& [key, item] : value.items()) {
            scrub_strings(scrubber, item, keys_too);
            out[keys_too ? scrubber.text(key) : key] = std::move(item);
        }
        value = std::move(out);
    }
}

}  // namespace

Scrubber::Scrubber(const std::vector<std::string>& homes, std::string_view host) {
    // Trailing slashes go, so "/home/al/" is stored as "/home/al" and also matches where no slash
    // follows.
    for (std::string home : homes) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (home.empty() || home == "/") continue;
        homes_.push_back(std::move(home));
    }
    // "Studio.lan" yields "Studio.lan" and "Studio.local", replaced anywhere, and "Studio", which
    // needs a host position. Comparing the label alone also rules out "localhost.localdomain".
    const std::string_view label = host.substr(0, host.find('.'));
    if (!label.empty() && platform::ascii_lower(label) != "localhost") {
        const auto add = [this](std::string name, bool anywhere) {
            const bool known = std::any_of(host_names_.begin(), host_names_.end(),
                                           [&](const HostName& n) { return n.text == name; });
            if (!known) host_names_.push_back({std::move(name), anywhere});
        };
        add(std::string(host), host.find('.') != std::string_view::npos);
        add(std::string(label) + ".local", true);
        add(std::string(label), false);
    }
    // Of two nested homes the deeper must be tried first: with "/srv/al" and "/srv/al/home",
    // "/srv/al/home/x" becomes "~/x", not "~/home/x".
    const auto longer = [](const auto& a, const auto& b) { return a.size() > b.size(); };
    std::sort(homes_.begin(), homes_.end(), longer);
    std::sort(host_names_.begin(), host_names_.end(),
              [&](const HostName& a, const HostName& b) { return longer(a.text, b.text); });
}

Scrubber Scrubber::for_this_process() {
    std::vector<std::string> homes;
    if (const auto home = platform::home_folder()) {
        homes.push_back(home->string());
        std::error_code ec;
        const auto resolved = std::filesystem::weakly_canonical(*home, ec);
        // Texts may quote either form of a home reached through a symbolic link. If resolving
        // fails, the written form stands alone.
        if (!ec && resolved != *home) homes.push_back(resolved.string());
    }
    char host[HOST_NAME_MAX + 1] = {};
    // Offering one byte less than the zeroed buffer keeps a terminator even when the name is cut.
    // On failure the host is empty, which the constructor ignores.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return Scrubber(homes, host);
}

std::string Scrubber::text(std::string_view text) const {
    const auto match = [&](std::size_t at) -> std::pair<std::size_t, std::string_view> {
        const std::string_view rest = text.substr(at);
        // Homes need no name start before them, so a path glued to a flag is caught:
        // "-I/home/al/include" becomes "-I~/include".
        for (const std::string& home : homes_)
            if (rest.starts_with(home) && ends_name(text, at + home.size())) return {home.size(), "~"};
        if (!starts_name(text, at)) return {0, {}};
        for (const HostName& name : host_names_) {
            const std::size_t after = at + name.text.size();
            if (rest.starts_with(name.text) && ends_name(text, after) &&
                (name.anywhere || host_position(text, at, after)))
                return {name.text.size(), "<host>"};
        }
        return {0, {}};
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [length, replacement] = match(i);
        // Neither list holds an empty name, so length 0 can only mean no match.
        if (length == 0) {
            out += text[i++];
            continue;
        }
        out += replacement;
        // Moves on in the source text, so a replacement is not scanned again.
        i += length;
    }
    return out;
}

void Scrubber::event(nlohmann::json& event) const {
    if ((homes_.empty() && host_names_.empty()) || !event.is_object()) return;
    for (const char* member : {"message", "extra", "breadcrumbs", "exception", "debug_meta"}) {
        const auto it = event.find(member);
        if (it != event.end()) scrub_strings(*this, *it, std::string_view(member) == "extra");
    }
}

}  // namespace qs::crash
