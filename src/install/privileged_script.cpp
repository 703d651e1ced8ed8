#include "install/privileged_script.hpp"

#include <algorithm>
#include <stdexcept>

namespace qs::install {
namespace {

// The cheapest copy the file system offers: a clone shares the blocks (APFS,
// or reflink here) and never falls back to reading on its own.
#if defined(__APPLE__)
constexpr std::string_view kCloneCopy = "cp -c";
#else
constexpr std::string_view kCloneCopy = "cp --reflink=always";
#endif
// A clone is instant; one that takes longer is not a clone.
constexpr int kCloneTimeLimitSeconds = 30;

bool plain_team_id(std::string_view team) {
    return std::all_of(team.begin(), team.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string content_location_commands(const std::string& location,
                                      const std::filesystem::path& content_location_file, unsigned uid) {
    const std::filesystem::path folder = content_location_file.parent_path();
    const std::string q_folder = shell_quote(folder.string());
    const std::string q_file = shell_quote(content_location_file.string());
    const std::string q_temp = shell_quote(folder.parent_path().string() + "/.samplesPath.XXXXXX");
    const std::string q_name = shell_quote(content_location_file.filename().string());
    const std::string fail = "exit " + std::to_string(exit_status::kRecordFailed);
    std::string s;
    // Sticky: every account may keep files there, none may rename over or
    // delete another's, so the record stays the installing user's.
    s += "mkdir -p " + q_folder + " && chmod 1777 " + q_folder + " || " + fail + "; ";
    // Written in a superuser-only folder beside it, then renamed in: the
    // rename replaces whatever link sits at the name instead of following it.
    s += "t=$(mktemp -d " + q_temp + ") || " + fail + "; ";
    s += "if printf '%s' " + shell_quote(location) + " > \"$t\"/" + q_name + " && chmod 664 \"$t\"/" + q_name +
         " && chown " + std::to_string(uid) + " \"$t\"/" + q_name + "; then :; else rm -rf \"$t\"; " + fail + "; fi; ";
    // A folder at the name would take the file in instead of being replaced.
    s += "if [ -d " + q_file + " ] && [ ! -h " + q_file + " ]; then rm -rf " + q_file + "; fi; ";
    s += "mv -f \"$t\"/" + q_name + " " + shell_quote(folder.string() + "/") + " || { rm -rf \"$t\"; " + fail +
         "; }; rmdir \"$t\"; ";
    return s;
}

std::string privileged_command_line(const PrivilegedStep& step) {
    if (!plain_team_id(step.team_id)) throw std::invalid_argument("team identifier: letters and digits only");
    const std::string q_pkg = "\"$d\"/" + shell_quote(step.package.path.filename().string());
    const std::string q_doc = "\"$d\"/" + shell_quote(step.document.filename().string());

    std::string s;
    // Nothing inherited decides which programs run.
    s += "PATH=/usr/bin:/bin:/usr/sbin:/sbin; export PATH; umask 022; ";
    s += "d=$(mktemp -d " + shell_quote(step.scratch_parent.string() + "/qs-install.XXXXXX") + ") || exit " +
         std::to_string(exit_status::kCopyFailed) + "; ";
    // The steps run in a subshell and the private folder is removed once,
    // after it. No trap: bash runs an inherited EXIT trap in a background
    // job that a signal reaches before the job has reset its traps.
    s += "( ";
    // qs_wait JOB SECONDS: the job's status, the job stopped after SECONDS.
    // The watchdog is never signalled (nothing is killed but the job, no
    // job message is printed) and ends within a tenth of a second of the
    // job, so nothing outlives the line.
    s += "qs_wait() { ( t=$(($2 * 10)); while [ ! -e \"$d\"/.done ]; do [ $t -gt 0 ] || { kill $1; exit 0; }; "
         "sleep 0.1; t=$((t - 1)); done ) >/dev/null 2>&1 & w=$!; { wait $1; } 2>/dev/null; r=$?; : > \"$d\"/.done; "
         "wait $w; rm -f \"$d\"/.done; return $r; }; ";
    // qs_take SOURCE COPY SIZE MD5: 0 taken, 1 refused, 2 no copy made.
    // Only a regular file is read (a link, FIFO or device is refused), and
    // at most one byte more than the verified size. The jobs exec, so a
    // stop reaches the process that may be blocked opening the file.
    s += "qs_take() { [ -f \"$1\" ] && [ ! -h \"$1\" ] || return 1; ";
    s += "( exec " + std::string(kCloneCopy) + " -- \"$1\" \"$2\" ) >/dev/null 2>&1 & qs_wait $! " +
         std::to_string(kCloneTimeLimitSeconds) + " || { rm -f \"$2\"; ( exec head -c $(($3 + 1)) < \"$1\" > \"$2\" ) "
         "2>/dev/null & qs_wait $! " + std::to_string(step.copy_time_limit.count()) + " || return 2; }; ";
    s += "[ -f \"$2\" ] && [ ! -h \"$2\" ] || return 1; n=$(wc -c < \"$2\") || return 2; "
         "[ $((n)) -eq $3 ] || return 1; ";
    // The digest is compared, never printed.
    s += "m=$(openssl dgst -md5 < \"$2\") || return 2; case \"$m\" in *\" $4\") return 0;; esac; return 1; }; ";
    // qs_taken STATUS REFUSED: stops the steps unless the copy was taken.
    s += "qs_taken() { case $1 in 0) return 0;; 1) exit $2;; esac; exit " + std::to_string(exit_status::kCopyFailed) +
         "; }; ";
    s += "qs_take " + shell_quote(step.package.path.string()) + " " + q_pkg + " " +
         std::to_string(step.package.size) + " " + shell_quote(step.package.md5_hex) + "; qs_taken $? " +
         std::to_string(exit_status::kPackageRefused) + "; ";
    s += "qs_take " + shell_quote(step.document.string()) + " " + q_doc + " " + std::to_string(step.document_size) +
         " " + shell_quote(step.document_md5) + "; qs_taken $? " + std::to_string(exit_status::kDocumentRefused) + "; ";
    if (step.team_id.empty()) {
        s += "echo 'installer: the package signature is not checked: no team identifier is configured'; ";
    } else {
        // The leaf certificate must be the maker's Developer ID Installer
        // certificate, issued by Apple.
        s += "o=$(" + shell_quote(step.pkgutil_tool.string()) + " --check-signature " + q_pkg +
             " 2>&1) && printf '%s\\n' \"$o\" | grep -q '^ *Status: signed by a developer certificate issued by Apple' "
             "&& printf '%s\\n' \"$o\" | grep -q '^ *1\\. Developer ID Installer: .* (" + step.team_id + ")$' || exit " +
             std::to_string(exit_status::kSignatureRefused) + "; ";
    }
    if (step.content_location)
        s += content_location_commands(*step.content_location, step.content_location_file, step.installing_uid);
    // tee's status is the pipeline's; the installer's own is kept in a file
    // (no pipefail in every sh). AppleScript drops the output of a failing
    // line, so then the log goes to standard error.
    s += "{ " + shell_quote(step.installer_tool.string()) + " -pkg " + q_pkg + " -target / -applyChoiceChangesXML " +
         q_doc + " -verboseR -dumplog 2>&1; echo $? > \"$d\"/status; } | tee \"$d\"/log; ";
    s += "s=$(cat \"$d\"/status 2>/dev/null); [ \"$s\" = 0 ] && exit 0; ";
    s += "{ printf '%s (exit status %s).\\n' " + shell_quote(kInstallerFailed) + " \"${s:-unknown}\"; cat \"$d\"/log; } >&2; ";
    s += "exit " + std::to_string(exit_status::kInstallerFailed) + "; ";
    s += "); r=$?; rm -rf \"$d\"; exit $r";
    return s;
}

std::string administrator_script(std::string_view command_line) {
    std::string escaped;
    for (char c : command_line) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

}  // namespace qs::install
