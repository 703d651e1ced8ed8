#include "install/installation.hpp"

#include "bridge/command_error.hpp"
#include "download/checksum.hpp"
#include "install/installer_log.hpp"
#include "install/privileged_script.hpp"
#include "install/questionnaire.hpp"
#include "platform/text.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qs::install {
namespace {

constexpr std::string_view kPackageName = "QuorelStudioInstaller.pkg";
constexpr std::string_view kContentLocationFile = "/Library/Application Support/Quorel/Quorel Studio/samplesPath.txt";
constexpr std::size_t kReportLogLimit = 16 * 1024;
constexpr std::size_t kReportStderrLimit = 256;

const std::string kFullDiskAccess =
    "Installation failed: the selected content location cannot be written to. On macOS, external drives may "
    "require granting Full Disk Access to the installer in System Settings > Privacy & Security. Try choosing a "
    "location on your main drive.";

void progress(EventEmitter& events, std::string_view phase, std::string_view message) {
    Json payload;
    payload["phase"] = phase;
    payload["message"] = message;
    (void)events.emit("installer-progress", payload);
}

// Creates or replaces the file; throws the input-output error.
void write_file(const std::filesystem::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw CommandError::io_errno(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw CommandError::io_errno(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw CommandError::io_errno(errno);
}

std::string md5_of(std::string_view text) {
    download::Md5 md5;
    md5.update(text.data(), text.size());
    return md5.hex_digest();
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// The 32-digit digest after "(MD5 " in the line's text, or "unknown".
std::string reported_digest(const std::string& text) {
    const auto at = text.find(kPackageChanged);
    const auto md5 = at == std::string::npos ? at : text.find("(MD5 ", at);
    if (md5 == std::string::npos) return "unknown";
    std::string digest;
    for (std::size_t i = md5 + 5; i < text.size() && digest.size() < 32; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) break;
        digest += c;
    }
    return digest.size() == 32 ? digest : "unknown";
}

}  // namespace

InstallationGate::Pass::~Pass() {
    if (gate_ == nullptr) return;
    std::lock_guard lock(gate_->mutex_);
    gate_->running_ = false;
}

InstallationGate::Pass InstallationGate::enter() {
    std::lock_guard lock(mutex_);
    if (running_) throw CommandError::install("Another installation is already running.");
    running_ = true;
    return Pass(*this);
}

InstallPaths InstallPaths::in(const std::filesystem::path& working_folder) {
    // Absolute: the privileged shell does not start in our working directory.
    const std::filesystem::path package = std::filesystem::absolute(working_folder / kPackageName);
    std::filesystem::path log = package;
    log.replace_extension("install.log");
    return {package, choice_changes_path(package), log};
}

std::optional<std::string> checked_content_location(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*raw);
    if (trimmed.empty()) return std::nullopt;
    if (has_control_or_line_break(trimmed))
        throw CommandError::install(
            "Invalid content location: it must not contain line breaks or other control characters.");
    if (trimmed.front() != '/')
        throw CommandError::install("Invalid content location: it must be an absolute folder path.");
    return std::string(trimmed);
}

Failure classify_failure(const std::string& stderr_text, std::string_view package_md5) {
    using Kind = Failure::Kind;
    auto has = [&](std::string_view part) { return stderr_text.find(part) != std::string::npos; };
    // Our own checks first: their text may quote installer output, which
    // must not be mistaken for the cases below.
    if (has(kPackageChanged))
        return {Kind::PackageChanged, "Download verification failed \u2014 the file may be corrupted (expected " +
                                          std::string(package_md5) + ", got " + reported_digest(stderr_text) + ")"};
    if (has(kInstallerFailed) || has(kDocumentChanged))
        return {Kind::Failed, "Installation failed: " + stderr_text};
    if (has("User canceled") || has("-128")) return {Kind::Cancelled, "Installation was cancelled."};
    if (has("Operation not permitted")) return {Kind::NotPermitted, kFullDiskAccess};
    if (has("can't open default scripting component"))
        return {Kind::ScriptingUnavailable,
                "Installation failed: macOS scripting is unavailable. Try restarting your Mac and running the "
                "installer again."};
    return {Kind::Failed, "Installation failed: " + stderr_text};
}

void run_installation(const InstallServices& services, const InstallRequest& request, InstallationGate& gate) {
    const InstallationGate::Pass pass = gate.enter();
    services.crash.add_breadcrumb("install", "installation started");
    const std::optional<std::string> location = checked_content_location(request.content_location);
    const InstallPaths paths = InstallPaths::in(working_folder());

    std::error_code ec;
    if (!std::filesystem::exists(paths.package, ec)) {
        services.crash.capture_message(crash::Level::Error, "installer failed: package not found");
        throw CommandError::install("Installer package not found. Download may have failed.");
    }
    progress(services.events, "installing", "Preparing installation...");

    const std::string document = choice_changes_document(request.choices);
    write_file(paths.document, document);

    PrivilegedStep step{
        .package = paths.package,
        .package_md5 = {},
        .document = paths.document,
        .document_md5 = md5_of(document),
        .log = paths.log,
        .content_location_file = system_path(kContentLocationFile),
        .content_location = location,
    };
    try {
        // The digest the privileged copy must match: what the package is now,
        // read with the user's rights.
        step.package_md5 = download::file_md5_hex(paths.package);
    } catch (const CommandError&) {
        remove_quietly(paths.document);
        throw;
    }
    if (location) {
        // Missing folders above "Factory Assets" are the user's, made with the
        // user's rights; where that is not allowed the privileged step reports it.
        std::filesystem::create_directories(*location, ec);
    }

    progress(services.events, "installing", "Installing Quorel Studio. You may be asked for your password.");

    services.crash.add_breadcrumb("install", "privileged step started");
    ProcessOutput result;
    try {
        result = run_process({"osascript", "-e", administrator_script(privileged_command_line(step))});
    } catch (const std::system_error& e) {
        throw CommandError::io(e.code());
    }

    services.crash.add_breadcrumb("install", result.success() ? "privileged step succeeded" : "privileged step failed");
    const std::string out = decode_utf8_lossy(result.out);
    const std::string err = decode_utf8_lossy(result.err);
    std::optional<std::string> log_file = read_whole(paths.log);
    if (log_file) *log_file = decode_utf8_lossy(*log_file);
    const std::vector<std::string> lines = collect_log_lines(out, err, log_file ? &*log_file : nullptr);
    Json log = Json::array();
    for (const auto& line : lines) log.push_back(line);
    (void)services.events.emit("installer-log", log);

    const std::optional<Failure> failure =
        result.success() ? std::nullopt : std::optional<Failure>(classify_failure(err, step.package_md5));
    remove_quietly(paths.log);
    remove_quietly(paths.document);
    // A package the installer never saw is still the verified one: a retry
    // reuses it instead of downloading it again.
    if (!failure || !failure->package_untouched()) remove_quietly(paths.package);

    if (!failure) {
        record_questionnaire(services.version, request.persona);
        services.crash.add_breadcrumb("install", "installation complete");
        progress(services.events, "complete", "Installation complete!");
        return;
    }
    if (failure->kind == Failure::Kind::Cancelled) {
        progress(services.events, "cancelled", failure->message);
        throw CommandError::install("Installation cancelled by user");
    }
    services.crash.capture_message(
        crash::Level::Error, "pkg installer failed: " + first_scalar_values(err, kReportStderrLimit),
        {{"installer_log", log_tail(lines, kReportLogLimit)},
         {"exit_code", result.exit_code ? std::to_string(*result.exit_code) : std::string("unknown")}});
    progress(services.events, "error", failure->message);
    if (failure->kind == Failure::Kind::PackageChanged) throw CommandError::download(failure->message);
    throw CommandError::install(failure->message);
}

}  // namespace qs::install
