#pragma once
// The one shell command line that runs as the superuser, and the AppleScript
// text that asks for the password to run it.
//
// The superuser reads only what it copied into a folder of its own, writes
// only where no other account can, and finds its tools by absolute path:
// - the package and the choice-changes document are taken only as regular
//   files (never through a link, never a FIFO or device), read up to their
//   verified size, and checked there against the size and digest the core
//   hands over; the digest of the copy is never printed;
// - a copy that fails says why: no room, an unreadable package, a package
//   changed while it was copied, or a copy past its time limit;
// - the package's signature is checked on that copy, and each way of
//   missing the maker's says which;
// - the installer log comes back on the line's own output, never as a file
//   in the user's folder;
// - the content location is only recorded (in a system folder); nothing in
//   the chosen location is touched as the superuser.
// It runs under any POSIX sh (dash, bash in POSIX mode, zsh as sh); every
// process it starts has ended when it ends, and it sets no trap.

#include "state/verified_package.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::install {

// The line's own exit statuses; AppleScript puts the status in brackets at
// the end of its error line, and the core reads the outcome from it. Each
// cause the user can act on differently has a status of its own.
namespace exit_status {
inline constexpr int kPackageRefused = 65;     // not a regular file, or not the verified size and digest
inline constexpr int kNotSigned = 66;          // the package carries no signature
inline constexpr int kDocumentRefused = 67;    // the choice-changes document changed (or could not be copied)
inline constexpr int kNoRoom = 68;             // no room for the copies (or no private folder)
inline constexpr int kRecordFailed = 69;       // the content-location file could not be written
inline constexpr int kInstallerFailed = 70;    // the package installer ran and failed
inline constexpr int kPackageUnreadable = 71;  // the package (or the copy) could not be read
inline constexpr int kPackageChangedWhileCopied = 72;  // modified, replaced or removed during the copy
inline constexpr int kCopyTooSlow = 73;        // the copy took longer than its time limit
inline constexpr int kOtherTeam = 74;          // signed with a certificate issued by Apple to another team
inline constexpr int kUntrusted = 75;          // signed, but not with a developer certificate issued by Apple
}  // namespace exit_status

// The first line the line prints on standard error when the package
// installer failed; the installer's log follows it.
inline constexpr std::string_view kInstallerFailed = "The package installer failed";

struct PrivilegedStep {
    state::VerifiedPackage package;
    std::filesystem::path document;  // the choice-changes document beside the package
    std::uint64_t document_size = 0;
    std::string document_md5;
    std::filesystem::path content_location_file;  // ".../Quorel Studio/samplesPath.txt"
    std::optional<std::string> content_location;  // trimmed and checked; none: leave the file alone
    unsigned installing_uid = 0;                  // gets the content-location file
    std::string team_id;                          // required signer; empty: not checked
    std::filesystem::path installer_tool;         // /usr/sbin/installer
    std::filesystem::path pkgutil_tool;           // /usr/sbin/pkgutil
    std::filesystem::path scratch_parent = "/tmp";  // where the private folder is made
    // A clone is instant; one that takes longer is not a clone, and the
    // line copies the bytes instead.
    std::chrono::seconds clone_time_limit{30};
    // A copy that takes longer was blocked (a FIFO swapped in after the
    // type check) and is stopped.
    std::chrono::seconds copy_time_limit{600};
};

// 'text', each single quote written as '\''.
std::string shell_quote(std::string_view text);

// The commands that record `location` in `content_location_file`, owned by
// `uid`, in a folder with the sticky bit: no other account can replace or
// plant anything at the name. Part of the line; a failure exits with
// kRecordFailed.
std::string content_location_commands(const std::string& location,
                                      const std::filesystem::path& content_location_file, unsigned uid);

// The shell command line for one installation.
std::string privileged_command_line(const PrivilegedStep& step);

// do shell script "…" with administrator privileges, backslashes doubled,
// then double quotes escaped.
std::string administrator_script(std::string_view command_line);

}  // namespace qs::install
