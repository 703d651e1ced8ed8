#pragma once
// The one shell command line that runs as the superuser, and the AppleScript
// text that asks for the password to run it.
//
// The line works in a superuser-only temporary folder: it copies the package
// and the choice-changes document there and checks them against the digests
// the core computed, installs from the copies, and writes the log there.
// Nothing it writes goes through a name that other accounts or user-level
// code can replace: new files are renamed into place, and a rename replaces
// a planted link instead of following it. It runs under any POSIX sh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qs::install {

// What the line prints on standard error when its own checks fail; the core
// recognises these before anything else in the error text.
inline constexpr std::string_view kPackageChanged = "The installer package changed after it was verified";
inline constexpr std::string_view kDocumentChanged = "The choice-changes document changed after it was written";
inline constexpr std::string_view kInstallerFailed = "The package installer failed";

struct PrivilegedStep {
    std::filesystem::path package;   // absolute, in the working folder
    std::string package_md5;         // 32 lower-case hex digits
    std::filesystem::path document;  // the choice-changes document beside it
    std::string document_md5;
    std::filesystem::path log;                    // where the log is handed back
    std::filesystem::path content_location_file;  // ".../Quorel Studio/samplesPath.txt"
    std::optional<std::string> content_location;  // trimmed and checked; none: leave the file alone
};

// 'text', each single quote written as '\''.
std::string shell_quote(std::string_view text);

// The commands that record `location` in `content_location_file` and make
// its "Factory Assets" folder; part of the body of a shell function, so a
// failure returns 1 from it.
std::string content_location_commands(const std::string& location,
                                      const std::filesystem::path& content_location_file);

// The shell command line for one installation.
std::string privileged_command_line(const PrivilegedStep& step);

// do shell script "…" with administrator privileges, backslashes doubled,
// then double quotes escaped.
std::string administrator_script(std::string_view command_line);

}  // namespace qs::install
