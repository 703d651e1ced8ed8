#pragma once
// Reading `pkgutil --check-signature`: only its standard output and its exit
// status count. The superuser's line reads its copy by the same rules (grep
// on the same lines), and both say each refusal in the words kept here.

#include <optional>
#include <string_view>

namespace qs::install {

// Run by its absolute path (under the system root), as the user and as the superuser.
inline constexpr std::string_view kPkgutilTool = "/usr/sbin/pkgutil";

enum class SignatureVerdict {
    Trusted,    // the maker's Developer ID Installer certificate, issued by Apple
    NotSigned,  // no signature
    OtherTeam,  // a developer certificate issued by Apple to another team
    Untrusted,  // signed, but not with a developer certificate issued by Apple (or pkgutil failed on it)
};

// The verdict on pkgutil's standard output and exit status (nullopt: it did
// not end normally) for the required team:
// - a line "Status: signed by a developer certificate issued by Apple…" needs
//   the first certificate "1. Developer ID Installer: NAME (TEAM)" and status 0;
// - any other "Status: signed…" line is untrusted;
// - anything else is not signed.
SignatureVerdict read_signature_answer(std::string_view out, std::optional<int> exit_status, std::string_view team_id);

// What the user is told for a refusal; empty for Trusted.
std::string_view signature_refusal(SignatureVerdict verdict);

}  // namespace qs::install
