/*
 * Carries out one unattended installation, from the command line to the exit status. run() merges
 * the arguments with the managed configuration into a Plan and hands it to a Run, whose go() takes
 * the lock, checks the location, fetches the package, installs the extension and the product and
 * writes the receipt. A step ends the run by calling fail(), whose RunFailure go() turns into the
 * result. Transfers run in the background and meet the main thread in artifacts_, while events
 * reach sink_ and failure reports pass through failures_; exit codes draw on all three.
 */
#include "unattended/run.hpp"

#include "bridge/command_error.hpp"
#include "build_settings.hpp"
#include "config/identity.hpp"
#include "config/names.hpp"
#include "config/settings.hpp"
#include "crash/client.hpp"
#include "download/artifacts.hpp"
#include "download/commands.hpp"
#include "download/engine.hpp"
#include "extension/installation.hpp"
#include "extension/upia.hpp"
#include "install/installation.hpp"
#include "install/preflight.hpp"
#include "platform/folders.hpp"
#include "platform/task_runner.hpp"
#include "state/artifact_state.hpp"
#include "system/content_location.hpp"
#include "system/version_info.hpp"
#include "unattended/installation_lock.hpp"
#include "unattended/managed_configuration.hpp"
#include "unattended/options.hpp"
#include "unattended/progress_output.hpp"
#include "unattended/receipt.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace qs::unattended {
namespace {

using namespace std::chrono_literals;

// A download ends by its own limits (stalls, retries); this only keeps a
// fault from holding the run for good.
constexpr auto kDownloadBound = std::chrono::hours(24);
constexpr auto kCrashFlushBound = 2000ms;

// Where the product keeps its sound library when no location is recorded,
// as the location page offers it.
std::string default_content_location() { return "/" + std::string(config::names::support_folder); }

// Ends the run with its exit status.
struct RunFailure {
    // Not derived from std::exception, so the handler in run() would not catch it: it must be
    // thrown only beneath go(), which does.
    ExitCode code;
    std::string message;
};

[[noreturn]] void fail(ExitCode code, std::string message) { throw RunFailure{code, std::move(message)}; }

// Reports pass through to the crash reporter; the one that says how the
// installer package's download failed also leaves its kind here, which
// tells a package that did not match its checksum from one that never came.
class DownloadFailureKind final : public crash::Reporter {
public:
    // Keeps a reference, so the wrapped reporter must outlive this object; run() creates it before
    // the session.
    explicit DownloadFailureKind(crash::Reporter& inner) : inner_(inner) {}

    void capture_message(crash::Level level, std::string_view text, const crash::Extras& extras) override {
        // The match is on the message's wording: were that text changed where it is sent, a
        // checksum mismatch would end with the Download code instead of Verification. A later
        // report replaces an earlier kind.
        if (text.starts_with("installer download failed")) {
            std::lock_guard lock(mutex_);
            for (const auto& [key, value] : extras)
                if (key == "kind") kind_ = value;
        }
        inner_.capture_message(level, text, extras);
    }
    void add_breadcrumb(std::string_view category, std::string_view message) override {
        inner_.add_breadcrumb(category, message);
    }
    std::string kind() const {
        // The copy is made under the lock, and is empty as long as no failed download was
        // reported.
        std::lock_guard lock(mutex_);
        return kind_;
    }

private:
    crash::Reporter& inner_;
    mutable std::mutex mutex_;
    std::string kind_;
};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// What the run does, settled before anything happens.
struct Plan {
    // settings.components still tells whether components were asked for, which choices no longer
    // shows because run() has filled in the defaults; extension_wanted() needs the difference.
    RunSettings settings;
    install::InstallChoices choices;
    config::Settings core;
    bool dry_run = false;
};

class Run {
public:
    Run(Plan plan, ProgressOutput& output, crash::Reporter& crash)
        : plan_(std::move(plan)), output_(output), failures_(crash) {
        events_.attach(sink_);
    }
    ~Run() { events_.detach(sink_); }
    // The task runner's callback holds this, so a copied session would report through the
    // original; declaring these also rules out moving.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    RunResult go() {
        RunResult result;
        result.dry_run = plan_.dry_run;
        try {
            // The lock comes first because it also settles working_, which fetch_package() needs,
            // and because the steps after it count on being the only run.
            take_lock();
            check_location();
            // Settled before the download, since it decides whether the extension is fetched at
            // all.
            const bool ccx = extension_wanted();
            const state::VerifiedPackage package = fetch_package(ccx);
            // The installation checks the package itself before its line
            // runs; a dry run stops there, and the extension must not go in
            // for a package that would be refused.
            if (plan_.dry_run || ccx) preflight(package);
            if (plan_.dry_run) {
                result.components = component_names(with_extension(ccx));
                result.message = "dry run: nothing stands in the way of the installation, and nothing was installed";
                return result;
            }
            const std::optional<std::string> version = published_version();
            // A CommandError does not get out of install_extension(); its text waits in
            // extension_failure_ for the message below.
            const bool extension_installed = ccx && install_extension();
            install_package(package, extension_installed, result);
            // Narrowed to what really went in, and set before the receipt, which copies this list.
            result.components = component_names(with_extension(extension_installed));
            write_receipt_of(package, version, result);
            // The product is in place by now, yet the exit status still tells the caller that the
            // extension is lacking.
            if (ccx && !extension_installed) {
                result.code = ExitCode::Extension;
                result.message = "Quorel Studio is installed, but the Premiere Pro extension is not: " +
                                 extension_failure_;
            } else {
                result.message = "Quorel Studio is installed";
            }
        } catch (const RunFailure& failure) {
            result.code = failure.code;
            result.message = failure.message;
        }
        // Also reached after a caught RunFailure, so warnings given before the failure stay in the
        // result.
        result.warnings.insert(result.warnings.begin(), warnings_.begin(), warnings_.end());
        return result;
    }

    // A transfer still running (the extension's, when the package failed)
    // is abandoned with the process.
    bool busy() const { return tasks_.running() > 0; }

private:
    // Works on a copy: the plan keeps what was asked for, while the flag says what was or would be
    // installed.
    install::InstallChoices with_extension(bool extension) const {
        install::InstallChoices choices = plan_.choices;
        choices.premiere_ccx = extension;
        return choices;
    }

    void warn(const std::string& text) {
        warnings_.push_back(text);
        output_.warning(text);
    }

    void take_lock() {
        const platform::WorkingFolder working = platform::ready_working_folder();
        // Trouble with the working folder counts as a download failure, since that is where the
        // package is put.
        if (!working.refusal.empty()) fail(ExitCode::Download, working.refusal);
        working_ = working.path;
        std::error_code ec;
        std::filesystem::create_directories(working_, ec);
        if (ec) fail(ExitCode::Download, "the working folder \"" + working_.string() + "\" cannot be made: " + ec.message());
        const std::filesystem::path file = working_ / kLockFileName;
        try {
            // Two outcomes are kept apart: an exception means the lock file could not be used, an
            // empty optional that another run holds it.
            lock_ = InstallationLock::try_take(file);
        } catch (const std::system_error& e) {
            fail(ExitCode::Unexpected, "the lock " + file.string() + " cannot be taken: " + e.code().message());
        }
        if (!lock_)
            fail(ExitCode::Busy, "another unattended installation is running (it holds " + file.string() +
                                     "); try again once it has ended");
    }

    // Before anything is downloaded: a location that cannot be used ends the run at once.
    void check_location() {
        if (!plan_.settings.content_location) return;
        const std::string& location = *plan_.settings.content_location;
        output_.step(step::kContentLocation, StepStatus::Started, location);
        try {
            // A refusal comes as either of two exception types. Both end in the same step status
            // and exit code; they are caught apart because one gives its text through what() and
            // the other through text().
            system::check_content_location_writable(location);
        } catch (const bridge::CommandMessage& e) {
            output_.step(step::kContentLocation, StepStatus::Failed, e.what());
            fail(ExitCode::Preflight, e.what());
        } catch (const bridge::CommandError& e) {
            output_.step(step::kContentLocation, StepStatus::Failed, e.text());
            fail(ExitCode::Preflight, e.text());
        }
        output_.step(step::kContentLocation, StepStatus::Done);
    }

    // The extension where it is asked for and Adobe's agent is there to install it.
    bool extension_wanted() {
        if (!plan_.choices.premiere_ccx) return false;
        // Asked now, so that a missing agent spares the extension's download.
        if (extension::locate_agent()) return true;
        const std::string why =
            "Adobe's plug-in installer agent (UPIA) is not installed, so the Premiere Pro extension is left out";
        output_.step(step::kExtension, StepStatus::Skipped, why);
        // Asked for by name, its absence is worth a warning; by default it is not.
        if (plan_.settings.components) warn(why);
        return false;
    }

    state::VerifiedPackage fetch_package(bool extension) {
        const std::optional<std::filesystem::path>& local = plan_.settings.package;
        output_.step(step::kDownload, StepStatus::Started,
                     local ? "copying " + local->string() : "from " + plan_.core.storage_base_url);
        // The extension comes only for an installation; a dry run checks the package alone.
        const bool ccx = extension && !plan_.dry_run;
        // The engine ends with this function, but the extension's transfer may go on: the emitter,
        // the task runner and the artifact states it uses belong to the Run.
        download::DownloadEngine engine({events_, tasks_, failures_, plan_.core.extra_ca_file, download::Tuning{}},
                                        std::make_shared<download::TransferRegistry>());
        try {
            if (local) {
                // A local package goes through the same engine and the same state, so the waiting
                // and the outcomes below serve both sources.
                engine.start_artifact_download(download::installer_artifact(plan_.core.storage_base_url, working_),
                                               *local, progress_, artifacts_.installer);
                // The package is already on its way, so the first flag is off and the second asks
                // for the extension alone; no progress object goes along.
                if (ccx)
                    download::start_installer_download(engine, plan_.core, false, true, nullptr,
                                                       artifacts_);
            } else {
                download::start_installer_download(engine, plan_.core, true, ccx, progress_, artifacts_);
            }
        } catch (const bridge::CommandError& e) {
            output_.step(step::kDownload, StepStatus::Failed, e.text());
            fail(ExitCode::Download, e.text());
        }

        // Waits for the package alone; the extension is awaited in install_extension().
        const state::ArtifactState::Snapshot settled = artifacts_.installer.wait_while_pending(kDownloadBound);
        // A verified status without a package is not accepted and ends in the failure at the
        // bottom.
        if (settled.status == state::ArtifactState::Status::Verified && settled.package) {
            const state::VerifiedPackage& package = *settled.package;
            output_.step(step::kDownload, StepStatus::Done, package.path.string());
            // Operator marks a package given in the settings: no published checksum was compared,
            // and its MD5 goes into the receipt all the same.
            if (package.origin == state::VerifiedPackage::Origin::Operator)
                output_.step(step::kVerification, StepStatus::Skipped,
                             "a local package is taken as it is (MD5 " + package.md5_hex +
                                 "); its signature is still checked");
            else
                output_.step(step::kVerification, StepStatus::Done,
                             "matches its published checksum (MD5 " + package.md5_hex + ")");
            return package;
        }
        if (settled.status == state::ArtifactState::Status::Failed) {
            // The kind is read from the report that passed through failures_, not from the state,
            // so the report has to arrive before the state is settled for this test to see it.
            if (failures_.kind() == "verification") {
                output_.step(step::kVerification, StepStatus::Failed, settled.reason);
                fail(ExitCode::Verification, settled.reason);
            }
            output_.step(step::kDownload, StepStatus::Failed, settled.reason);
            fail(ExitCode::Download, settled.reason);
        }
        // Among the ways to get here is a state still pending after kDownloadBound, 24 hours.
        output_.step(step::kDownload, StepStatus::Failed, "the download did not finish");
        fail(ExitCode::Download, "the installer package's download did not finish");
    }

    void preflight(const state::VerifiedPackage& package) {
        output_.step(step::kPreflight, StepStatus::Started);
        const std::optional<install::PreflightProblem> problem = install::run_preflight(
            {.package = package.path, .content_location = plan_.settings.content_location,
             .team_id = plan_.core.package_team_id});
        if (problem) {
            output_.step(step::kPreflight, StepStatus::Failed, problem->text);
            fail(ExitCode::Preflight, problem->text);
        }
        output_.step(step::kPreflight, StepStatus::Done, "signature, disk space, the product not running, processor and macOS version");
    }

    // The version the storage publishes beside the package; none offline.
    std::optional<std::string> published_version() const {
        // A local package may be of another version than the one published, so the storage is not
        // asked and the receipt records null.
        if (plan_.settings.package) return std::nullopt;
        return system::fetch_product_version(plan_.core, system::VersionFetchLimits{});
    }

    // As the window does it: the extension first, and its failure does not
    // stop the product's installation.
    bool install_extension() {
        output_.step(step::kExtension, StepStatus::Started);
        const extension::Tuning tuning{};
        // The outcome of the wait decides just the download step's status. The installation below
        // is attempted either way, and it is its CommandError that makes this method return false.
        const state::CcxWaitOutcome downloaded = ccx_download().wait_for_download(tuning.download_wait);
        output_.step(step::kExtensionDownload,
                     downloaded.kind == state::CcxWaitOutcome::Kind::Completed ? StepStatus::Done : StepStatus::Failed,
                     downloaded.reason);
        try {
            extension::install_extension(events_, ccx_download(), tuning);
        } catch (const bridge::CommandError& e) {
            extension_failure_ = e.text();
            output_.step(step::kExtension, StepStatus::Failed, e.text());
            return false;
        }
        output_.step(step::kExtension, StepStatus::Done, "installed with Adobe's plug-in installer agent");
        return true;
    }

    void install_package(const state::VerifiedPackage& package, bool extension_installed, RunResult& result) {
        output_.step(step::kInstall, StepStatus::Started, joined(component_names(with_extension(false))));
        install::InstallationGate gate;
        try {
            install::run_installation({.events = events_,
                                       .crash = failures_,
                                       .version = plan_.core.version,
                                       .team_id = plan_.core.package_team_id,
                                       .runner = install::PrivilegeRunner::Superuser},
                                      {.choices = plan_.choices,
                                       .content_location = plan_.settings.content_location,
                                       .persona = plan_.settings.persona},
                                      gate, package);
        } catch (const bridge::CommandError& e) {
            output_.step(step::kInstall, StepStatus::Failed, e.text());
            // The extension went in before the failure: the result says so.
            if (extension_installed) result.components = {"extension"};
            // The exception carries the text, while the kind came separately, as an event to
            // sink_, which therefore has to be attached by now.
            fail(exit_code_of_installation(sink_.installation_failure_kind().value_or("")), e.text());
        }
        // An installation can succeed and still leave a warning, which then goes to the output and
        // the result.
        if (const std::optional<std::string> warning = sink_.installation_warning()) warn(*warning);
        output_.step(step::kInstall, StepStatus::Done);
    }

    static ExitCode exit_code_of_installation(const std::string& kind) {
        // Kinds arrive as names, hence the comparison of strings. An unknown kind, or the empty
        // one passed when no event came, falls through to Installation.
        if (kind == install::kind_name(install::FailureKind::Verification)) return ExitCode::Verification;
        // The checks before installation, and the line's own of the same things.
        if (kind == install::kind_name(install::FailureKind::Preflight) ||
            kind == install::kind_name(install::FailureKind::Signature) ||
            kind == install::kind_name(install::FailureKind::Location) ||
            kind == install::kind_name(install::FailureKind::NotPermitted))
            return ExitCode::Preflight;
        if (kind == install::kind_name(install::FailureKind::Busy)) return ExitCode::Busy;
        return ExitCode::Installation;
    }

    void write_receipt_of(const state::VerifiedPackage& package, const std::optional<std::string>& version,
                          RunResult& result) {
        // The first that exists wins: the chosen location, the one already on this Mac, the
        // default. The lookup runs after the installation, and even when a location was chosen, as
        // value_or has its argument evaluated first.
        const std::string location = plan_.settings.content_location.value_or(
            system::existing_content_location().value_or(default_content_location()));
        const Receipt receipt{
            .version = version,
            .components = result.components,
            .content_location = location,
            .time = std::chrono::system_clock::now(),
            .package_md5 = package.md5_hex,
            .installer_version = plan_.core.version,
        };
        const std::filesystem::path file = platform::system_path(kReceiptPath);
        if (const std::error_code ec = write_receipt(file, receipt_json(receipt))) {
            // The product is installed; only the record of it is missing.
            const std::string text = "the receipt " + file.string() + " could not be written: " + ec.message();
            output_.step(step::kReceipt, StepStatus::Failed, text);
            warn(text);
            return;
        }
        output_.step(step::kReceipt, StepStatus::Done, file.string());
        // Set only once the file is written, so a result without a receipt path means there is no
        // new one.
        result.receipt = file.string();
    }

    // Made anew on each call from the same artifacts_.ccx, so that waiting and installing look at
    // the same download.
    state::CcxDownloadState ccx_download() const { return state::CcxDownloadState(artifacts_.ccx); }

    Plan plan_;
    ProgressOutput& output_;
    // Declared before tasks_, whose callback uses it: members are destroyed in reverse order, so
    // it outlasts the task runner.
    DownloadFailureKind failures_;
    CoreEvents sink_{output_};
    bridge::EventEmitter events_;
    platform::TaskRunner tasks_{[this](const std::string& what) {
        failures_.capture_message(crash::Level::Error, "a background task failed unexpectedly: " + what, {});
    }};
    state::ArtifactStates artifacts_{};
    std::shared_ptr<state::DownloadProgress> progress_ = std::make_shared<state::DownloadProgress>();
    std::filesystem::path working_;
    // Empty until take_lock(); as a member it is held beyond the writing of the receipt, and for a
    // session that run() releases, until the process ends.
    std::optional<InstallationLock> lock_;
    std::vector<std::string> warnings_;
    std::string extension_failure_;
};

ExitCode finish(ProgressOutput& output, RunResult result) {
    output.result(result);
    return result.code;
}

RunResult failure(ExitCode code, std::string message) {
    RunResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

std::string version_line() {
    std::string line = std::string(kProgramName) + " " + std::string(config::identity::version);
    if (std::string_view(config::build::package_team_id).empty()) line += " (package signatures not checked)";
    return line + "\n";
}

// The settings: the managed configuration's, each overridden by the command line's.
RunSettings settle(const CommandLine& line, ProgressOutput& output) {
    const std::filesystem::path file = platform::system_path(kManagedConfigurationPath);
    output.step(step::kConfiguration, StepStatus::Started, file.string());
    // A UsageError thrown here passes to run(), which reports the step as Failed and exits with
    // Usage.
    const ManagedConfiguration managed = read_managed_configuration(file);
    for (const std::string& key : managed.ignored_keys)
        output.warning("the managed configuration's key \"" + key + "\" is not one this installer reads; ignored");
    output.step(step::kConfiguration, StepStatus::Done);
    return merge(line.settings, managed.settings);
}

}  // namespace

ExitCode run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // Known before the arguments are checked, so that their refusal comes in the form asked for.
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    ProgressOutput output(json ? OutputFormat::Json : OutputFormat::Text, out, err);

    CommandLine line;
    try {
        line = parse_command_line(arguments);
    } catch (const UsageError& e) {
        return finish(output, failure(ExitCode::Usage, e.what()));
    }
    // Answered before the superuser check, so both work for an ordinary user. The text is plain
    // even with --json, and help wins when both are given.
    if (line.help || line.version) {
        const std::string text = line.help ? help_text() : version_line();
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
        return ExitCode::Success;
    }
    if (::geteuid() != 0)
        return finish(output, failure(ExitCode::NotSuperuser,
                                      "must be run as the superuser (with sudo, or by a device-management tool): it "
                                      "installs into the system's folders and asks no one for a password"));

    Plan plan;
    plan.dry_run = line.dry_run;
    try {
        plan.settings = settle(line, output);
    } catch (const UsageError& e) {
        output.step(step::kConfiguration, StepStatus::Failed, e.what());
        return finish(output, failure(ExitCode::Usage, e.what()));
    }
    plan.choices = plan.settings.components.value_or(install::InstallChoices{});
    plan.core = config::Settings::from_build();
    // The downloads and the version request both take their settings from core, so one override
    // serves them together.
    if (plan.settings.storage_url) plan.core.storage_base_url = *plan.settings.storage_url;
    // Every request of the core takes its proxy from these variables
    // (platform/proxy.hpp); no thread has started yet.
    if (plan.settings.proxy) ::setenv("https_proxy", plan.settings.proxy->c_str(), 1);

    crash::Options crash_options;
    crash_options.endpoint = config::build::crash_endpoint;
    crash_options.release = std::string(config::identity::release);
    crash_options.extra_ca_file = plan.core.extra_ca_file;
    // No crash folder: a crash is the window's to send on its next start,
    // and this program has no delivery mode.
    std::unique_ptr<crash::Reporter> reporter;
    try {
        reporter = crash::start(crash_options);
    } catch (const crash::InvalidEndpoint& e) {
        return finish(output, failure(ExitCode::Unexpected, std::string("invalid crash-report endpoint: ") + e.what()));
    }

    auto session = std::make_unique<Run>(std::move(plan), output, *reporter);
    RunResult result;
    try {
        result = session->go();
    } catch (const std::exception& e) {
        // An exception other than RunFailure leaves go() and lands here; what go() had gathered in
        // its own result is lost.
        result = failure(ExitCode::Unexpected, std::string("unexpected failure: ") + e.what());
    }
    // Destroying the Run would take the task runner, the emitter and the artifact states from a
    // transfer that still uses them, so it is left to the end of the process.
    if (session->busy()) (void)session.release();
    // The result is written before the flush, so it does not wait for up to two seconds of crash
    // delivery.
    const ExitCode code = finish(output, std::move(result));
    (void)crash::flush(*reporter, kCrashFlushBound);
    (void)reporter.release();  // the crash sender may still hold it; the process ends under it
    return code;
}

}  // namespace qs::unattended
