/*
 * Drives one installation from request to outcome. run_installation takes the gate, checks the
 * location and the package as the current user, writes the choices document, runs the privileged
 * line through osascript, and turns the result into events, clean-up and either a return or an
 * exception. Problems found before the privileged step go straight to refuse, which sends the page
 * its event and then throws; later ones are first held as a Failure, because clean-up and
 * reporting depend on its flags. The gate is shared between calls, and its Pass keeps it closed
 * until the call has ended.
 */
#include "install/installation.hpp"

#include "bridge/command_error.hpp"
#include "config/names.hpp"
#include "download/checksum.hpp"
#include "install/installer_log.hpp"
#include "install/privileged_script.hpp"
#include "install/questionnaire.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/content_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace qs::install {
namespace {

// Counted in bytes from the end of the log, where the outcome stands; the limit below counts from
// the start of standard error.
constexpr std::size_t kReportLogLimit = 16 * 1024;
constexpr std::size_t kReportStderrLimit = 256;
constexpr std::string_view kOsascript = "/usr/bin/osascript";
constexpr std::string_view kInstallerTool = "/usr/sbin/installer";
constexpr std::string_view kPkgutilTool = "/usr/sbin/pkgutil";

const std::string kNotFound = "Installer package not found. Download may have failed.";
const std::string kPackageChanged =
    "Download verification failed \u2014 the installer package changed after it was verified.";
const std::string kNotSigned =
    "Download verification failed \u2014 the installer package does not carry the maker's signature.";
const std::string kCancelled = "Installation was cancelled.";
const std::string kFullDiskAccess =
    "Installation failed: the selected content location cannot be written to. On macOS, external drives may "
    "require granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a "
    "location on your main drive.";

// The "kind" key is present only for failures; the "installing" and "complete" phases go without
// it. The result of emit is dropped, so an event that is not delivered does not stop the
// installation.
void progress(bridge::EventEmitter& events, std::string_view phase, std::string_view message,
              std::optional<FailureKind> kind = std::nullopt) {
    bridge::Json payload;
    payload["phase"] = phase;
    payload["message"] = message;
    if (kind) payload["kind"] = kind_name(*kind);
    (void)events.emit("installer-progress", payload);
}

// Tells the page how it ended, then ends the call with `error`.
[[noreturn]] void refuse(bridge::EventEmitter& events, FailureKind kind, std::string_view message,
                         const bridge::CommandError& error) {
    progress(events, kind == FailureKind::Cancelled ? "cancelled" : "error", message, kind);
    throw error;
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
    download::Md5 md5;
    md5.update(text.data(), text.size());
    return md5.hex_digest();
}

// "{location}/Factory Assets", made with the user's rights once the
// installation went through; mode 0777 when it is new. Nullopt when it is there.
std::optional<Failure> make_factory_folder(const std::string& location) {
    // create_directories returns true only if it made something, so the mode of a folder that was
    // already there is left alone. The mode is set in a second step because the one given at
    // creation is cut down by the umask.
    const std::filesystem::path folder = std::filesystem::path(location) / config::names::factory_assets_folder;
    std::error_code ec;
    if (std::filesystem::create_directories(folder, ec))
        std::filesystem::permissions(folder, std::filesystem::perms::all, ec);
    if (!ec && std::filesystem::is_directory(folder, ec)) return std::nullopt;
    // No error code but no folder either means something else, such as a plain file, holds the
    // name.
    const int error = ec ? ec.value() : ENOTDIR;
    if (error == EACCES || error == EPERM) return Failure{FailureKind::NotPermitted, kFullDiskAccess, true, false};
    return Failure{FailureKind::Location,
                   "Installation failed: the folder \"" + folder.string() + "\" could not be made: " +
                       system::os_error_text(error),
                   true, false};
}

}  // namespace

// There is no default case, so a compiler can warn when an enumerator is added without a name. The
// final return only serves values outside the enumeration.
std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::Cancelled: return "cancelled";
        case FailureKind::NotPermitted: return "not-permitted";
        case FailureKind::ScriptingUnavailable: return "scripting-unavailable";
        case FailureKind::Verification: return "verification";
        case FailureKind::Location: return "location";
        case FailureKind::InstallerFailed: return "installer-failed";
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

// The two flags steer run_installation: installer_ran decides whether the package is deleted,
// download_error which kind of error is thrown. Statuses from steps ahead of the package installer
// set installer_ran to false. Status 70, the installer's own failure, has no case and reaches the
// default, as does any other number, with the full standard error in the message.
Failure classify_failure(const std::string& stderr_text) {
    using K = FailureKind;
    const std::optional<int> number = applescript_error_number(stderr_text);
    if (!number) {
        // osascript's own failure: the line never ran.
        if (stderr_text.find("can't open default scripting component") != std::string::npos)
            return {K::ScriptingUnavailable,
                    "Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the "
                    "installer again.",
                    false, false};
        return {K::InstallerFailed, "Installation failed: " + stderr_text, true, false};
    }
    switch (*number) {
        case -128: return {K::Cancelled, kCancelled, false, false};
        case exit_status::kPackageRefused: return {K::Verification, kPackageChanged, false, true};
        case exit_status::kSignatureRefused: return {K::Verification, kNotSigned, false, true};
        case exit_status::kDocumentRefused:
            return {K::Verification, "Installation failed: the component choices changed after they were written.",
                    false, false};
        case exit_status::kCopyFailed:
            return {K::InstallerFailed,
                    "Installation failed: the installer package could not be copied for installation. Check that "
                    "the startup disk has free space.",
                    false, false};
        case exit_status::kRecordFailed:
            return {K::InstallerFailed, "Installation failed: the content location could not be recorded.", false,
                    false};
        default: return {K::InstallerFailed, "Installation failed: " + stderr_text, true, false};
    }
}

void run_installation(const InstallServices& services, const InstallRequest& request, InstallationGate& gate,
                      const std::optional<state::VerifiedPackage>& package) {
    // Another installation's events are on their way to the page: this
    // refusal sends none.
    const InstallationGate::Pass pass = gate.enter();
    bridge::EventEmitter& events = services.events;
    services.crash.add_breadcrumb("install", "installation started");

    std::optional<std::string> location;
    try {
        location = checked_content_location(request.content_location);
        // The same rules as the location page's test, as this user, before
        // any password is asked for.
        if (location) system::check_content_location_writable(*location);
    } catch (const bridge::CommandError& e) {
        refuse(events, FailureKind::Location, e.detail(), e);
    } catch (const bridge::CommandMessage& e) {
        // This exception type is not a CommandError, so its text is wrapped in one; the page and
        // the caller get the same wording.
        refuse(events, FailureKind::Location, e.what(), bridge::CommandError::install(e.what()));
    }

    struct stat info {};
    // lstat does not follow links, so a symbolic link at the path fails the regular-file test
    // below. The null test must come first; since refuse never returns, the package can be
    // dereferenced from here on.
    if (!package || ::lstat(package->path.c_str(), &info) != 0) {
        services.crash.capture_message(crash::Level::Error, "installer failed: package not found");
        refuse(events, FailureKind::Verification, kNotFound, bridge::CommandError::install(kNotFound));
    }
    // Saves a password prompt; the privileged step checks its own copy.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != package->size) {
        services.crash.capture_message(crash::Level::Error, "installer failed: package changed after verification");
        refuse(events, FailureKind::Verification, kPackageChanged, bridge::CommandError::download(kPackageChanged));
    }
    progress(events, "installing", "Preparing installation...");

    const std::filesystem::path document_path = choice_changes_path(package->path);
    const std::string document = choice_changes_document(request.choices);
    try {
        write_file(document_path, document);
    } catch (const bridge::CommandError& e) {
        refuse(events, FailureKind::InstallerFailed, e.text(), e);
    }

    // Size and digest come from the text in memory, not from the file just written, so a change to
    // the file before the superuser copies it is detected and ends in kDocumentRefused.
    const PrivilegedStep step{
        .package = *package,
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

    progress(events, "installing", "Installing Quorel Studio. You may be asked for your password.");

    services.crash.add_breadcrumb("install", "privileged step started");
    platform::ProcessOutput result;
    try {
        result = platform::run_process(
            {platform::system_path(kOsascript).string(), "-e", administrator_script(privileged_command_line(step))});
    } catch (const std::system_error& e) {
        // osascript could not be run, so only the document is cleared away; the verified package
        // stays for a retry.
        platform::remove_quietly(document_path);
        refuse(events, FailureKind::InstallerFailed, bridge::CommandError::io(e.code()).text(),
               bridge::CommandError::io(e.code()));
    }

    services.crash.add_breadcrumb("install", result.success() ? "privileged step succeeded" : "privileged step failed");
    const std::string out = platform::decode_utf8_lossy(result.out);
    const std::string err = platform::decode_utf8_lossy(result.err);
    // No log file is passed, because the privileged line prints the installer's log on its own
    // output. The lines go to the page on success and failure alike, ahead of the final event.
    const std::vector<std::string> lines = collect_log_lines(out, err, nullptr);
    bridge::Json log = bridge::Json::array();
    for (const auto& line : lines) log.push_back(line);
    (void)events.emit("installer-log", log);

    std::optional<Failure> failure;
    if (!result.success()) failure = classify_failure(err);
    // Removed whatever the outcome; a retry writes a new one.
    platform::remove_quietly(document_path);
    // A package the installer never saw is still the verified one: a retry
    // reuses it instead of downloading it again.
    if (!failure || failure->installer_ran) platform::remove_quietly(package->path);

    // Runs only after the installer succeeded. A failure here still fails the call and skips the
    // questionnaire record, although the package is installed and its file already deleted.
    if (!failure && location) failure = make_factory_folder(*location);
    if (!failure) {
        record_questionnaire(services.version, request.persona);
        services.crash.add_breadcrumb("install", "installation complete");
        progress(events, "complete", "Installation complete!");
        return;
    }
    // Dismissing the prompt is the user's choice, so no crash report is sent for it.
    if (failure->kind == FailureKind::Cancelled)
        refuse(events, FailureKind::Cancelled, failure->message,
               bridge::CommandError::install("Installation cancelled by user"));
    // Captured before refuse, which throws. The exit code may be absent, and is then reported as
    // "unknown".
    services.crash.capture_message(
        crash::Level::Error, "pkg installer failed: " + platform::first_scalar_values(err, kReportStderrLimit),
        {{"installer_log", log_tail(lines, kReportLogLimit)},
         {"exit_code", result.exit_code ? std::to_string(*result.exit_code) : std::string("unknown")}});
    refuse(events, failure->kind, failure->message,
           failure->download_error ? bridge::CommandError::download(failure->message)
                                   : bridge::CommandError::install(failure->message));
}

}  // namespace qs::install
