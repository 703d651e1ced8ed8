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
    // qs_dir FOLDER MODE: FOLDER is a real folder of this account's with
    // MODE. A link or file at the name is removed, never followed; a folder
    // another account owns is refused.
    s += "qs_dir() { if [ -h \"$1\" ] || { [ -e \"$1\" ] && [ ! -d \"$1\" ]; }; then rm -f \"$1\" || return 1; fi; "
         "mkdir \"$1\" 2>/dev/null; [ -d \"$1\" ] && [ ! -h \"$1\" ] && "
         "[ -n \"$(find \"$1\" -prune -user \"$(id -u)\")\" ] && chmod \"$2\" \"$1\"; }; ";
    // The maker's folder closed to others, so nothing can be planted in it;
    // the record's folder sticky: every account may keep files there, none
    // may rename over or delete another's, so the record stays the
    // installing user's.
    s += "mkdir -p " + shell_quote(folder.parent_path().parent_path().string()) + " && qs_dir " +
         shell_quote(folder.parent_path().string()) + " 755 && qs_dir " + q_folder + " 1777 || " + fail + "; ";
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

namespace {

std::string status(int code) { return std::to_string(code); }

// qs_wait JOB SECONDS: the job's status, or 124 when it was stopped after
// SECONDS. The caller makes "$d"/.busy before it starts the job; the
// watchdog polls for it to go, so ending it needs no space on a full disk.
// The watchdog is never signalled (nothing is killed but the job, no job
// message is printed) and ends soon after the job: within a hundredth of a
// second for one of its first fifth of a second (most are), a tenth after
// that. So nothing outlives the line; its own status says whether it
// stopped the job. The limit counts hundredths.
std::string wait_function() {
    return "qs_wait() { ( t=$(($2 * 100)); i=0; while [ -e \"$d\"/.busy ]; do [ $t -gt 0 ] || { kill $1; exit 3; }; "
           "if [ $i -lt 20 ]; then i=$((i + 1)); sleep 0.01; t=$((t - 1)); else sleep 0.1; t=$((t - 10)); fi; "
           "done ) >/dev/null 2>&1 & w=$!; { wait $1; } 2>/dev/null; r=$?; "
           "rm -f \"$d\"/.busy; wait $w || r=124; return $r; }; ";
}

// qs_take SOURCE COPY SIZE MD5: 0 taken, 1 refused (not the verified file),
// 2 no room, 3 unreadable, 4 changed while copied, 5 too slow.
// Only a regular file is read (a link, FIFO or device is refused), and at
// most one byte more than the verified size. The jobs exec, so a stop
// reaches the process that may be blocked opening the file. A failed copy
// is read again to /dev/null: when that works, writing the copy failed.
// "$d"/.began marks when the copy began; a source modified after it, or no
// longer a regular file, changed during the copy.
std::string take_functions(const PrivilegedStep& step) {
    const std::string clone_limit = std::to_string(step.clone_time_limit.count());
    const std::string copy_limit = std::to_string(step.copy_time_limit.count());
    std::string s;
    s += "qs_changed() { [ -f \"$1\" ] && [ ! -h \"$1\" ] || return 0; "
         "[ -n \"$(find \"$1\" -prune -newer \"$d\"/.began 2>/dev/null)\" ]; }; ";
    s += "qs_copy() { : > \"$d\"/.busy || return 2; ( exec " + std::string(kCloneCopy) +
         " -- \"$1\" \"$2\" ) >/dev/null 2>&1 & qs_wait $! " + clone_limit + " && return 0; rm -f \"$2\"; ";
    s += ": > \"$d\"/.busy || return 2; ( exec head -c $(($3 + 1)) < \"$1\" > \"$2\" ) 2>/dev/null & qs_wait $! " +
         copy_limit + " && return 0; q=$?; rm -f \"$2\"; qs_changed \"$1\" && return 4; [ $q -ne 124 ] || return 5; ";
    s += ": > \"$d\"/.busy || return 2; ( exec head -c $(($3 + 1)) < \"$1\" > /dev/null ) 2>/dev/null & qs_wait $! " +
         copy_limit + " && return 2; [ $? -ne 124 ] || return 5; return 3; }; ";
    s += "qs_take() { [ -f \"$1\" ] && [ ! -h \"$1\" ] || return 1; : > \"$d\"/.began || return 2; "
         "qs_copy \"$1\" \"$2\" $3 || return $?; ";
    s += "[ -f \"$2\" ] && [ ! -h \"$2\" ] || return 1; n=$(wc -c < \"$2\") || return 3; ";
    // The digest is compared, never printed.
    s += "if [ $((n)) -eq $3 ]; then m=$(openssl dgst -md5 < \"$2\") || return 3; "
         "case \"$m\" in *\" $4\") return 0;; esac; fi; qs_changed \"$1\" && return 4; return 1; }; ";
    // qs_taken STATUS REFUSED UNREADABLE CHANGED SLOW: stops the steps with
    // the status for the cause unless the copy was taken.
    s += "qs_taken() { case $1 in 0) return 0;; 1) exit $2;; 2) exit " + status(exit_status::kNoRoom) +
         ";; 3) exit $3;; 4) exit $4;; esac; exit $5; }; ";
    return s;
}

// The leaf certificate must be the maker's Developer ID Installer
// certificate, issued by Apple; each way of missing that has its status.
std::string signature_commands(const PrivilegedStep& step, const std::string& q_pkg) {
    if (step.team_id.empty())
        return "echo 'installer: the package signature is not checked: no team identifier is configured'; ";
    std::string s;
    // Only the answer on standard output counts; what pkgutil says on
    // standard error goes to the log (to standard error when refused, as
    // AppleScript drops the output of a failing line).
    s += "o=$(" + shell_quote(step.pkgutil_tool.string()) + " --check-signature " + q_pkg +
         " 2>\"$d\"/signature.err); s=$?; ";
    s += "qs_says() { printf '%s\\n' \"$o\" | grep -q \"$1\"; }; ";
    s += "qs_refuse() { cat \"$d\"/signature.err >&2; exit $1; }; ";
    s += "if qs_says '^ *Status: signed by a developer certificate issued by Apple'; then ";
    s += "qs_says '^ *1\\. Developer ID Installer: .* (" + step.team_id + ")$' || qs_refuse " +
         status(exit_status::kOtherTeam) + "; [ $s -eq 0 ] || qs_refuse " + status(exit_status::kUntrusted) + "; ";
    s += "elif qs_says '^ *Status: signed'; then qs_refuse " + status(exit_status::kUntrusted) + "; ";
    s += "else qs_refuse " + status(exit_status::kNotSigned) + "; fi; cat \"$d\"/signature.err; ";
    return s;
}

// tee's status is the pipeline's; the installer's own is kept in a file
// (no pipefail in every sh). AppleScript drops the output of a failing
// line, so then the log goes to standard error.
std::string installer_commands(const PrivilegedStep& step, const std::string& q_pkg, const std::string& q_doc) {
    std::string s;
    s += "{ " + shell_quote(step.installer_tool.string()) + " -pkg " + q_pkg + " -target / -applyChoiceChangesXML " +
         q_doc + " -verboseR -dumplog 2>&1; echo $? > \"$d\"/status; } | tee \"$d\"/log; ";
    s += "s=$(cat \"$d\"/status 2>/dev/null); [ \"$s\" = 0 ] && exit 0; ";
    s += "{ printf '%s (exit status %s).\\n' " + shell_quote(kInstallerFailed) +
         " \"${s:-unknown}\"; cat \"$d\"/log; } >&2; ";
    s += "exit " + status(exit_status::kInstallerFailed) + "; ";
    return s;
}

}  // namespace

std::string privileged_command_line(const PrivilegedStep& step) {
    if (!plain_team_id(step.team_id)) throw std::invalid_argument("team identifier: letters and digits only");
    const std::string q_pkg = "\"$d\"/" + shell_quote(step.package.path.filename().string());
    const std::string q_doc = "\"$d\"/" + shell_quote(step.document.filename().string());

    std::string s;
    // Nothing inherited decides which programs run.
    s += "PATH=/usr/bin:/bin:/usr/sbin:/sbin; export PATH; umask 022; ";
    s += "d=$(mktemp -d " + shell_quote(step.scratch_parent.string() + "/qs-install.XXXXXX") + ") || exit " +
         status(exit_status::kNoRoom) + "; ";
    // The steps run in a subshell and the private folder is removed once,
    // after it. No trap: bash runs an inherited EXIT trap in a background
    // job that a signal reaches before the job has reset its traps.
    s += "( ";
    s += wait_function();
    s += take_functions(step);
    s += "qs_take " + shell_quote(step.package.path.string()) + " " + q_pkg + " " +
         std::to_string(step.package.size) + " " + shell_quote(step.package.md5_hex) + "; qs_taken $? " +
         status(exit_status::kPackageRefused) + " " + status(exit_status::kPackageUnreadable) + " " +
         status(exit_status::kPackageChangedWhileCopied) + " " + status(exit_status::kCopyTooSlow) + "; ";
    // Whatever keeps the document from being taken, writing it again is the remedy.
    const std::string doc_refused = status(exit_status::kDocumentRefused);
    s += "qs_take " + shell_quote(step.document.string()) + " " + q_doc + " " + std::to_string(step.document_size) +
         " " + shell_quote(step.document_md5) + "; qs_taken $? " + doc_refused + " " + doc_refused + " " +
         doc_refused + " " + doc_refused + "; ";
    s += signature_commands(step, q_pkg);
    if (step.content_location)
        s += content_location_commands(*step.content_location, step.content_location_file, step.installing_uid);
    s += installer_commands(step, q_pkg, q_doc);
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
