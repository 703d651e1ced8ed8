#include "install/installation.hpp"

#include "bridge/command_error.hpp"
#include "config/names.hpp"
#include "install/installer_log.hpp"
#include "install/package_signature.hpp"
#include "install/preflight.hpp"
#include "install/privileged_script.hpp"
#include "install/questionnaire.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/md5.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/content_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace qs::install {
namespace {

constexpr std::size_t kReportLogLimit = 16 * 1024;
constexpr std::size_t kReportStderrLimit = 256;
constexpr std::string_view kOsascript = "/usr/bin/osascript";
constexpr std::string_view kInstallerTool = "/usr/sbin/installer";
// The system's own shell, never one under a test's system root.
constexpr std::string_view kShell = "/bin/sh";

const std::string kNotFound = "Installer package not found. Download may have failed.";
const std::string kPackageChanged =
    "Download verification failed \u2014 the installer package changed after it was verified.";
const std::string kCancelled = "Installation was cancelled.";
const std::string kFullDiskAccess =
    "Installation failed: the selected content location cannot be written to. On macOS, external drives may "
    "require granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a "
    "location on your main drive.";

// The steps, as crash reports name them.
namespace step {
constexpr std::string_view kLocation = "content location";
constexpr std::string_view kPackage = "package check";
constexpr std::string_view kPreflight = "preflight";
constexpr std::string_view kFactoryFolder = "factory assets folder";
constexpr std::string_view kDocument = "choice-changes document";
constexpr std::string_view kOsascript = "osascript";
constexpr std::string_view kShell = "shell";
constexpr std::string_view kPrompt = "password prompt";
constexpr std::string_view kCopy = "privileged copy";
constexpr std::string_view kSignature = "signature check";
constexpr std::string_view kRecord = "content-location record";
constexpr std::string_view kInstaller = "package installer";
constexpr std::string_view kPrivileged = "privileged step";
}  // namespace step

// What a failed step left behind for the report.
struct Evidence {
    std::string exit_status = "none";  // "none": nothing was run
    std::string err;
    std::vector<std::string> lines;
};

void progress(bridge::EventEmitter& events, std::string_view phase, std::string_view message) {
    (void)events.emit("installer-progress", bridge::Json{{"phase", phase}, {"message", message}});
}

// A dismissed prompt, a location that cannot be used and what the checks
// before the prompt find on this Mac are the user's to settle; they send no
// report. A published package the checks refuse does.
bool reported(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::Cancelled:
        case FailureKind::Location:
        case FailureKind::NotPermitted: return false;
        case FailureKind::Preflight:
            return failure.check == PreflightCheck::Signature || failure.check == PreflightCheck::Package;
        default: return true;
    }
}

void report(crash::Reporter& crash, crash::Level level, std::string_view what, const Failure& failure,
            const Evidence& evidence) {
    const std::string_view said = platform::trim_white_space(evidence.err);
    const std::string reason = said.empty() ? failure.message : platform::first_scalar_values(said, kReportStderrLimit);
    crash.capture_message(level, std::string(what) + " at " + std::string(failure.step) + ": " + reason,
                          {{"kind", std::string(kind_name(failure.kind))},
                           {"step", std::string(failure.step)},
                           {"exit_code", evidence.exit_status},
                           {"installer_log", log_tail(evidence.lines, kReportLogLimit)}});
}

bridge::CommandError error_of(const Failure& failure) {
    return failure.download_error ? bridge::CommandError::download(failure.message)
                                  : bridge::CommandError::install(failure.message);
}

// Reports the failure, tells the page how it ended, then ends the call with `error`.
[[noreturn]] void fail(const InstallServices& services, const Failure& failure, const Evidence& evidence,
                       const bridge::CommandError& error) {
    if (reported(failure)) report(services.crash, crash::Level::Error, "installation failed", failure, evidence);
    bridge::Json payload{{"phase", failure.kind == FailureKind::Cancelled ? "cancelled" : "error"},
                         {"message", failure.message},
                         {"kind", kind_name(failure.kind)},
                         {"package_kept", failure.package_kept}};
    if (failure.check) {
        payload["check"] = check_name(*failure.check);
        payload["retry_helps"] = failure.retry_helps;
    }
    (void)services.events.emit("installer-progress", payload);
    throw error;
}

[[noreturn]] void fail(const InstallServices& services, const Failure& failure, const Evidence& evidence = {}) {
    fail(services, failure, evidence, error_of(failure));
}

// Creates or replaces the file; throws the input-output error.
void write_file(const std::filesystem::path& file, const std::string& text) {
    // O_NOFOLLOW makes the open fail when a symbolic link sits at the name, instead of writing
    // through it. O_TRUNC drops the tail of a longer document left by an earlier run, which would
    // otherwise spoil the size and digest check.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw bridge::CommandError::io_errno(errno);
    if (!platform::write_all(fd, text)) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw bridge::CommandError::io_errno(error);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) throw bridge::CommandError::io_errno(errno);
}

std::string md5_of(std::string_view text) {
    platform::Md5 md5;
    md5.update(text.data(), text.size());
    return md5.hex_digest();
}

enum class PackagePlace { Missing, Changed, InPlace };

// Where the verified package stands: still the regular file of its verified
// size, or not. Saves a password prompt; the privileged step checks its own copy.
PackagePlace package_place(const std::optional<state::VerifiedPackage>& package) {
    struct stat info {};
    if (!package || ::lstat(package->path.c_str(), &info) != 0) return PackagePlace::Missing;
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != package->size)
        return PackagePlace::Changed;
    return PackagePlace::InPlace;
}

std::filesystem::path factory_folder(const std::string& location) {
    return std::filesystem::path(location) / config::names::factory_assets_folder;
}

// Made with the user's rights, mode 0777 when it is new. 0 when it is there,
// else why not.
int make_factory_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::create_directories(folder, ec))
        std::filesystem::permissions(folder, std::filesystem::perms::all, ec);
    if (!ec && std::filesystem::is_directory(folder, ec)) return 0;
    return ec ? ec.value() : ENOTDIR;
}

std::optional<std::string> checked_location(const InstallServices& services, const InstallRequest& request,
                                            bool package_kept) {
    const auto refused = [&](const std::string& message, const bridge::CommandError& error) {
        fail(services, Failure{FailureKind::Location, message, step::kLocation, package_kept}, {}, error);
    };
    try {
        std::optional<std::string> location = checked_content_location(request.content_location);
        // The same rules as the location page's test, as this user, before
        // any password is asked for.
        if (location) system::check_content_location_writable(*location);
        return location;
    } catch (const bridge::CommandError& e) {
        refused(e.detail(), e);
    } catch (const bridge::CommandMessage& e) {
        refused(e.what(), bridge::CommandError::install(e.what()));
    }
    return std::nullopt;  // not reached: refused() throws
}

const state::VerifiedPackage& checked_package(const InstallServices& services,
                                              const std::optional<state::VerifiedPackage>& package) {
    switch (package_place(package)) {
        case PackagePlace::InPlace: return *package;
        case PackagePlace::Missing: fail(services, {FailureKind::Verification, kNotFound, step::kPackage, false});
        case PackagePlace::Changed: break;
    }
    // Not the verified package any more: a new download replaces it.
    platform::remove_quietly(package->path);
    fail(services, {FailureKind::Verification, kPackageChanged, step::kPackage, false, true});
}

// What the user's rights can tell will fail is said before the password prompt.
void check_as_user(const InstallServices& services, const state::VerifiedPackage& verified,
                   const std::optional<std::string>& location) {
    // No password is asked of the superuser: its line's own check is the first.
    const bool signature = services.runner != PrivilegeRunner::Superuser;
    const std::optional<PreflightProblem> problem =
        run_preflight({verified.path, location, services.team_id, signature});
    if (!problem) return;
    Failure failure{FailureKind::Preflight, problem->text, step::kPreflight, true};
    failure.check = problem->check;
    failure.retry_helps = problem->retry_helps;
    fail(services, failure);
}

// Everything the user's rights must do for the installation is done before
// the password prompt, so a refusal keeps the package and installs nothing.
void prepare_factory_folder(const InstallServices& services, const std::string& location) {
    const std::filesystem::path folder = factory_folder(location);
    const int error = make_factory_folder(folder);
    if (error == 0) return;
    if (error == EACCES || error == EPERM)
        fail(services, {FailureKind::NotPermitted, kFullDiskAccess, step::kFactoryFolder, true});
    fail(services, {FailureKind::Location,
                    "Installation failed: the folder \"" + folder.string() +
                        "\" could not be made: " + system::os_error_text(error),
                    step::kFactoryFolder, true});
}

// The folder was made before the prompt; something may have taken it away
// since. The product is installed all the same: what is missing is said.
std::optional<std::string> factory_folder_warning(const InstallServices& services, const std::string& location) {
    const std::filesystem::path folder = factory_folder(location);
    const int error = make_factory_folder(folder);
    if (error == 0) return std::nullopt;
    const std::string warning = "The folder \"" + folder.string() + "\" could not be made: " +
                                system::os_error_text(error) +
                                ". Create it yourself: Quorel Studio keeps its factory sound library there.";
    report(services.crash, crash::Level::Warning, "installation completed with a warning",
           {FailureKind::Location, warning, step::kFactoryFolder}, {});
    return warning;
}

std::string exit_status_of(const platform::ProcessOutput& result, const std::string& err) {
    if (const std::optional<int> number = applescript_error_number(err)) return std::to_string(*number);
    if (result.exit_code) return std::to_string(*result.exit_code);
    return result.signal ? "signal " + std::to_string(*result.signal) : std::string("unknown");
}

// Writes the choice-changes document beside the package; the privileged step
// takes it only with the size and digest written here.
PrivilegedStep prepare_privileged_step(const InstallServices& services, const InstallRequest& request,
                                       const state::VerifiedPackage& verified,
                                       const std::optional<std::string>& location) {
    const std::filesystem::path document_path = choice_changes_path(verified.path);
    const std::string document = choice_changes_document(request.choices);
    try {
        write_file(document_path, document);
    } catch (const bridge::CommandError& e) {
        fail(services, {FailureKind::InstallerFailed, e.text(), step::kDocument, true}, {}, e);
    }
    return PrivilegedStep{
        .package = verified,
        .document = document_path,
        .document_size = document.size(),
        .document_md5 = md5_of(document),
        .content_location_file = platform::system_path(config::names::content_location_file),
        .content_location = location,
        .installing_uid = static_cast<unsigned>(::getuid()),
        .team_id = services.team_id,
        .installer_tool = platform::system_path(kInstallerTool),
        .pkgutil_tool = platform::system_path(kPkgutilTool),
    };
}

platform::ProcessOutput run_privileged_step(const InstallServices& services, const PrivilegedStep& step) {
    bridge::EventEmitter& events = services.events;
    const bool superuser = services.runner == PrivilegeRunner::Superuser;
    progress(events, "installing",
             superuser ? "Installing Quorel Studio." : "Installing Quorel Studio. You may be asked for your password.");
    services.crash.add_breadcrumb("install", "privileged step started");
    // The superuser runs the same line itself; nobody is asked for a password.
    const std::string program = superuser ? std::string(kShell) : platform::system_path(kOsascript).string();
    try {
        if (superuser) return platform::run_process({program, "-c", privileged_command_line(step)});
        return platform::run_process({program, "-e", administrator_script(privileged_command_line(step))});
    } catch (const std::system_error& e) {
        // The document is written afresh by every run; the package was never
        // read and stays for a retry.
        platform::remove_quietly(step.document);
        const bridge::CommandError error = bridge::CommandError::io_starting(program, e.code());
        fail(services, {FailureKind::InstallerFailed, error.text(), superuser ? step::kShell : step::kOsascript, true},
             {}, error);
    }
}

// How the privileged step failed, as its runner reports it.
Failure classify_run(const InstallServices& services, const platform::ProcessOutput& result, const std::string& err) {
    if (services.runner == PrivilegeRunner::AdministratorPrompt) return classify_failure(err);
    if (result.exit_code) return classify_line_status(*result.exit_code, err);
    return {FailureKind::InstallerFailed,
            "Installation failed: the privileged step was ended by signal " + std::to_string(result.signal.value_or(0)) +
                ".",
            step::kPrivileged, false};
}

// The installer log, the clean-up and the outcome of the privileged step.
void conclude(const InstallServices& services, const InstallRequest& request, const PrivilegedStep& step,
              const platform::ProcessOutput& result) {
    services.crash.add_breadcrumb("install", result.success() ? "privileged step succeeded" : "privileged step failed");
    const std::string out = platform::decode_utf8_lossy(result.out);
    const std::string err = platform::decode_utf8_lossy(result.err);
    Evidence evidence{exit_status_of(result, err), err, collect_log_lines(out, err, nullptr)};
    bridge::Json log = bridge::Json::array();
    for (const auto& line : evidence.lines) log.push_back(line);
    (void)services.events.emit("installer-log", log);

    platform::remove_quietly(step.document);
    if (!result.success()) {
        const Failure failure = classify_run(services, result, err);
        if (!failure.package_kept) platform::remove_quietly(step.package.path);
        if (failure.kind == FailureKind::Cancelled)
            fail(services, failure, evidence, bridge::CommandError::install("Installation cancelled by user"));
        fail(services, failure, evidence);
    }
    platform::remove_quietly(step.package.path);

    // From here on the product is installed: nothing makes it a failure.
    const std::optional<std::string> warning =
        step.content_location ? factory_folder_warning(services, *step.content_location) : std::nullopt;
    record_questionnaire(services.version, request.persona);
    services.crash.add_breadcrumb("install", "installation complete");
    bridge::Json payload{{"phase", "complete"}, {"message", "Installation complete!"}};
    if (warning) payload["warning"] = *warning;
    (void)services.events.emit("installer-progress", payload);
}

}  // namespace

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::Cancelled: return "cancelled";
        case FailureKind::NotPermitted: return "not-permitted";
        case FailureKind::ScriptingUnavailable: return "scripting-unavailable";
        case FailureKind::Verification: return "verification";
        case FailureKind::Signature: return "signature";
        case FailureKind::CopyFailed: return "copy-failed";
        case FailureKind::Location: return "location";
        case FailureKind::InstallerFailed: return "installer-failed";
        case FailureKind::Preflight: return "preflight";
        case FailureKind::Busy: return "busy";
    }
    return "installer-failed";
}

// A moved-from Pass has a null gate and must not reopen it; only the last holder does.
InstallationGate::Pass::~Pass() {
    if (gate_ == nullptr) return;
    std::lock_guard lock(gate_->mutex_);
    gate_->running_ = false;
}

// Test and set happen under one lock, so two simultaneous callers cannot both get in. The mutex is
// held only for this moment; running_ is what stays set during the installation.
InstallationGate::Pass InstallationGate::enter() {
    std::lock_guard lock(mutex_);
    if (running_) throw bridge::CommandError::install("Another installation is already running.");
    running_ = true;
    return Pass(*this);
}

// Checks run on the trimmed text, so " /Volumes/A " yields "/Volumes/A". The emptiness test has to
// come before front(), which is undefined on an empty view. A tilde is not expanded: "~/Samples"
// is refused as not absolute.
std::optional<std::string> checked_content_location(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    const std::string_view trimmed = platform::trim_white_space(*raw);
    if (trimmed.empty()) return std::nullopt;
    if (platform::has_control_or_line_break(trimmed))
        throw bridge::CommandError::install(
            "Invalid content location: it must not contain line breaks or other control characters.");
    if (trimmed.front() != '/')
        throw bridge::CommandError::install("Invalid content location: it must be an absolute folder path.");
    return std::string(trimmed);
}

std::optional<int> applescript_error_number(std::string_view text) {
    const std::string_view trimmed = platform::trim_white_space(text);
    // Only the last line is AppleScript's own; the text before its bracket
    // is whatever the shell printed.
    const std::size_t line_start = trimmed.find_last_of('\n');
    const std::string_view line = line_start == std::string_view::npos ? trimmed : trimmed.substr(line_start + 1);
    if (line.find("execution error: ") == std::string_view::npos || !line.ends_with(')')) return std::nullopt;
    // The last opening bracket is taken, because the message itself may contain brackets. For a
    // line ending in "(-128)" the length drops both brackets and leaves "-128".
    const std::size_t open = line.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole bracket must be a number: "(65)" gives 65, while "(65 files)" and "()" give
    // nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

Failure classify_failure(const std::string& stderr_text) {
    using K = FailureKind;
    namespace x = exit_status;
    const std::optional<int> number = applescript_error_number(stderr_text);
    if (!number) {
        // osascript's own failure: the line never ran.
        if (stderr_text.find("can't open default scripting component") != std::string::npos)
            return {K::ScriptingUnavailable,
                    "Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the "
                    "installer again.",
                    step::kOsascript, true};
        return {K::InstallerFailed, "Installation failed: " + stderr_text, step::kPrivileged, false};
    }
    if (*number == -128) return {K::Cancelled, kCancelled, step::kPrompt, true};
    return classify_line_status(*number, stderr_text);
}

Failure classify_line_status(int status, const std::string& stderr_text) {
    using K = FailureKind;
    namespace x = exit_status;
    switch (status) {
        // The file is not the verified package any more: a new download replaces it.
        case x::kPackageRefused: return {K::Verification, kPackageChanged, step::kCopy, false, true};
        case x::kPackageChangedWhileCopied:
            return {K::Verification,
                    "Installation failed: the installer package changed while it was being copied for installation.",
                    step::kCopy, false};
        // Each run writes the document afresh: a retry needs no download.
        case x::kDocumentRefused:
            return {K::Verification, "Installation failed: the component choices changed after they were written.",
                    step::kCopy, true};
        case x::kNoRoom:
            return {K::CopyFailed,
                    "Installation failed: the installer package could not be copied for installation. Check that "
                    "the startup disk has free space.",
                    step::kCopy, true};
        case x::kPackageUnreadable:
            return {K::CopyFailed, "Installation failed: the installer package could not be read for installation.",
                    step::kCopy, true};
        case x::kCopyTooSlow:
            return {K::CopyFailed,
                    "Installation failed: copying the installer package for installation took longer than the time "
                    "limit.",
                    step::kCopy, true};
        // The download was the published one: another download brings the same signature.
        case x::kNotSigned:
            return {K::Signature, std::string(signature_refusal(SignatureVerdict::NotSigned)), step::kSignature, true};
        case x::kOtherTeam:
            return {K::Signature, std::string(signature_refusal(SignatureVerdict::OtherTeam)), step::kSignature, true};
        case x::kUntrusted:
            return {K::Signature, std::string(signature_refusal(SignatureVerdict::Untrusted)), step::kSignature, true};
        case x::kRecordFailed:
            return {K::InstallerFailed, "Installation failed: the content location could not be recorded.",
                    step::kRecord, true};
        case x::kInstallerFailed:
            return {K::InstallerFailed, "Installation failed: " + stderr_text, step::kInstaller, false};
        default: return {K::InstallerFailed, "Installation failed: " + stderr_text, step::kPrivileged, false};
    }
}

void run_installation(const InstallServices& services, const InstallRequest& request, InstallationGate& gate,
                      const std::optional<state::VerifiedPackage>& package) {
    // Another installation's events are on their way to the page: this
    // refusal sends none.
    const InstallationGate::Pass pass = gate.enter();
    services.crash.add_breadcrumb("install", "installation started");

    const std::optional<std::string> location =
        checked_location(services, request, package_place(package) == PackagePlace::InPlace);
    const state::VerifiedPackage& verified = checked_package(services, package);
    check_as_user(services, verified, location);
    if (location) prepare_factory_folder(services, *location);
    progress(services.events, "installing", "Preparing installation...");

    const PrivilegedStep step = prepare_privileged_step(services, request, verified, location);
    conclude(services, request, step, run_privileged_step(services, step));
}

}  // namespace qs::install
