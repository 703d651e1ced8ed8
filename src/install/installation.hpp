#pragma once
// One installation of the product package: the choice-changes document, the
// privileged command line through osascript, the installer log, clean-up,
// the outcome and the questionnaire record.

#include "bridge/events.hpp"
#include "crash/reporter.hpp"
#include "install/choices.hpp"
#include "install/preflight.hpp"
#include "state/verified_package.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qs::install {

struct InstallRequest {
    InstallChoices choices;
    std::optional<std::string> content_location;
    std::optional<std::string> persona;
};

// Who runs the privileged command line: osascript behind the administrator
// prompt (the window, run by the user), or /bin/sh directly when the
// installer already runs as the superuser (the unattended installer).
enum class PrivilegeRunner { AdministratorPrompt, Superuser };

struct InstallServices {
    bridge::EventEmitter& events;
    crash::Reporter& crash;
    std::string version;  // the installer's own, for the questionnaire record
    std::string team_id;  // the package's required signer; empty: not checked
    PrivilegeRunner runner = PrivilegeRunner::AdministratorPrompt;
};

// Lets one installation run at a time: two would share the same files.
class InstallationGate {
public:
    class Pass {
    public:
        explicit Pass(InstallationGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

    private:
        InstallationGate* gate_;
    };
    // Throws the install-kind error when an installation is running.
    Pass enter();

private:
    std::mutex mutex_;
    bool running_ = false;
};

// What went wrong, for code to choose what to offer; the text is for people.
enum class FailureKind {
    Cancelled,
    NotPermitted,
    ScriptingUnavailable,
    Verification,
    Signature,
    CopyFailed,
    Location,
    InstallerFailed,
    Preflight,
    Busy,
};
// "cancelled", "not-permitted", "scripting-unavailable", "verification",
// "signature", "copy-failed", "location", "installer-failed", "preflight",
// "busy": the `kind` of installer-progress.
std::string_view kind_name(FailureKind kind);

// The content location as it will be recorded: trimmed; nullopt when empty.
// Throws the install-kind error for a location that is not an absolute path
// or holds a line break or another control character.
std::optional<std::string> checked_content_location(const std::optional<std::string>& raw);

// How an installation failed.
struct Failure {
    FailureKind kind;
    std::string message;          // for the event and the error
    std::string_view step;        // the step that failed, for the crash report
    bool package_kept = true;     // the verified package stays in place: a retry needs no download
    bool download_error = false;  // the page's error says "Download error: "
    std::optional<PreflightCheck> check = std::nullopt;  // Preflight: the check that found the problem
    bool retry_helps = false;             // Preflight: the user can settle it and try again
};

// How a failed osascript run ended, from its standard error: AppleScript's
// error line ends with the status in brackets (-128 for a dismissed prompt,
// the line's own statuses for its checks).
Failure classify_failure(const std::string& stderr_text);

// How the line failed from its own exit status (see exit_status), as
// /bin/sh run directly reports it, or as AppleScript's bracket holds it.
Failure classify_line_status(int status, const std::string& stderr_text);

// The status at the end of AppleScript's error line, if there is one.
std::optional<int> applescript_error_number(std::string_view stderr_text);

// Runs the installation of `package` (nullopt: the engine has no verified
// package). Returns on success, also when only a step after the package
// installer failed (the completion event then carries a warning); throws
// CommandError otherwise, after an installer-progress event with the
// failure's kind and whether the package was kept.
void run_installation(const InstallServices& services, const InstallRequest& request, InstallationGate& gate,
                      const std::optional<state::VerifiedPackage>& package);

}  // namespace qs::install
