/*
 * Replaces home folder paths and host names in text and in JSON events. The constructor turns its
 * inputs into a list of patterns, longest first, and text() copies its input while swapping in the
 * replacement of the first pattern that matches at each position. event() walks chosen members of
 * an event and passes their strings through text(). Both calls only read the pattern list.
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

namespace qs::crash {
namespace {

// Bytes from 0x80 up count as part of a name, so a UTF-8 letter right after a match keeps it from
// ending there. A dot does not count.
bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '-' || c == '_' || u >= 0x80;
}

bool same_letters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

void scrub_strings(const Scrubber& scrubber, nlohmann::json& value, bool keys_too) {
    if (value.is_string()) {
        value = scrubber.text(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) scrub_strings(scrubber, item, keys_too);
    } else if (value.is_object()) {
        // A key cannot be changed in place, so the object is rebuilt; numbers, booleans and null
        // pass through untouched.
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
    for (std::string home : homes) {
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (home.empty() || home == "/") continue;
        patterns_.push_back({home, "~", false});
    }
    const std::string name = platform::ascii_lower(host);
    if (!name.empty() && name != "localhost") {
        patterns_.push_back({name, "<host>", true});
        // "alices-macbook" stands for "alices-macbook.local" too.
        if (const auto dot = name.find('.'); dot != std::string::npos && dot >= 2)
            patterns_.push_back({name.substr(0, dot), "<host>", true});
    }
    // text() takes the first match, so with "box" ahead of "box.local" the result would be
    // "<host>.local".
    std::sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) { return a.text.size() > b.text.size(); });
}

Scrubber Scrubber::for_this_process() {
    std::vector<std::string> homes;
    if (const auto home = platform::home_folder()) {
        homes.push_back(home->string());
        std::error_code ec;
        const auto resolved = std::filesystem::weakly_canonical(*home, ec);
        if (!ec && resolved != *home) homes.push_back(resolved.string());
    }
    char host[HOST_NAME_MAX + 1] = {};
    // The array is zeroed and its last byte is not offered, so a truncated name still ends in a
    // null; on failure the empty host adds no pattern.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return Scrubber(homes, host);
}

std::string Scrubber::text(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Pattern* hit = nullptr;
        for (const Pattern& p : patterns_) {
            if (text.size() - i < p.text.size()) continue;
            const std::string_view here = text.substr(i, p.text.size());
            const std::size_t after = i + p.text.size();
            // Whole names only: "/home/al" is not in "/home/alice".
            const bool ends = after == text.size() || !name_char(text[after]);
            if (!ends) continue;
            if (p.host) {
                // The host "box" leaves "mailbox" alone; home paths have no such check on their
                // left side.
                if (i > 0 && name_char(text[i - 1])) continue;
                if (!same_letters(here, p.text)) continue;
            } else if (here != p.text) {
                continue;
            }
            hit = &p;
            break;
        }
        if (hit == nullptr) {
            out += text[i++];
            continue;
        }
        out += hit->replacement;
        i += hit->text.size();
    }
    return out;
}

void Scrubber::event(nlohmann::json& event) const {
    if (patterns_.empty() || !event.is_object()) return;
    for (const char* member : {"message", "extra", "breadcrumbs", "exception", "debug_meta"}) {
        const auto it = event.find(member);
        if (it != event.end()) scrub_strings(*this, *it, std::string_view(member) == "extra");
    }
}

}  // namespace qs::crash
