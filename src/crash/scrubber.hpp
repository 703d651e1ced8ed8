#pragma once
// Keeps personal data out of reports: the user's home folder is written as
// "~" and the machine's host name as "<host>" in every text a report
// carries (message, extras, breadcrumbs, exception, image paths). Installer
// output, error texts and file-system messages quote paths freely.
//
// Host names are often plain words ("Mac", "Studio"), so a bare name is
// replaced only where it stands as a host: a URL's authority, after the "@"
// of user@host, a whole path component. The Bonjour name "label.local" and a
// full name holding a dot are replaced wherever they stand as a whole name.
// Names are matched in the letter case the system reports.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qs::crash {

class Scrubber {
public:
    // `homes`: the home folder as written and as resolved (may repeat);
    // `host`: the machine's host name. Empty, "/" and "localhost" are ignored.
    Scrubber(const std::vector<std::string>& homes, std::string_view host);

    // This user's home folder (HOME, else the user database) and host name.
    static Scrubber for_this_process();

    std::string text(std::string_view text) const;

    // Scrubs every string (keys of `extra` too) under the members a report
    // fills from outside: message, extra, breadcrumbs, exception, debug_meta.
    void event(nlohmann::json& event) const;

private:
    struct HostName {
        std::string text;
        bool anywhere = false;  // distinctive enough to need no host position
    };
    std::vector<std::string> homes_;    // longest first
    std::vector<HostName> host_names_;  // longest first
};

}  // namespace qs::crash
