#include "download/engine.hpp"

#include "bridge/command_error.hpp"
#include "download/checksum.hpp"
#include "download/part_file.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"

namespace qs::download {
namespace {

// The package is recorded before anything says it is there: whoever hears
// of completion finds it.
void mark_completed(bridge::EventEmitter& events, const ArtifactSpec& spec, std::optional<state::CcxDownloadState>& ccx,
                    std::optional<state::ArtifactState>& state, state::VerifiedPackage package) {
    if (state) state->set_verified(std::move(package));
    (void)events.emit(spec.complete_event, nullptr);
    if (ccx) ccx->set_status(state::CcxDownloadStatus::completed());
}

// How a failure of an artifact that the page waits for is told: one
// error-level report, the extension state, the error event.
void report_failure(const EngineServices& services, const ArtifactSpec& spec,
                    std::optional<state::CcxDownloadState>& ccx, std::optional<state::ArtifactState>& state,
                    const std::string& text) {
    services.crash.capture_message(crash::Level::Error, spec.label + " download failed: " + text);
    if (state) state->set_failed(text);
    services.crash.add_breadcrumb("download", spec.label + " download failed");
    if (ccx) ccx->set_status(state::CcxDownloadStatus::failed(text));
    (void)services.events.emit(spec.error_event, text);
}

}  // namespace

void DownloadEngine::start_artifact_download(const ArtifactSpec& spec,
                                             const std::optional<std::filesystem::path>& local_file,
                                             std::shared_ptr<state::DownloadProgress> progress,
                                             std::optional<state::CcxDownloadState> ccx,
                                             std::optional<state::ArtifactState> state) {
    std::error_code ec;
    std::filesystem::create_directories(spec.destination.parent_path(), ec);
    if (ec) throw bridge::CommandError::io(ec);

    std::optional<TransferRegistry::Ticket> ticket = TransferRegistry::enter(registry_, spec.destination);
    if (!ticket) return;  // joined: its events reach every listener
    if (state) state->set_pending();

    if (local_file) {
        state::VerifiedPackage copied = copy_local(spec, *local_file, progress);
        mark_completed(services_.events, spec, ccx, state, std::move(copied));
        return;
    }

    platform::diag("Downloading " + spec.label + " from: " + spec.url);
    services_.crash.add_breadcrumb("download", spec.label + " download started");
    if (std::filesystem::exists(spec.destination, ec)) {
        std::optional<state::VerifiedPackage> accepted;
        switch (check_cached(spec, progress, ccx, state, accepted)) {
            case Cached::Accepted:
                mark_completed(services_.events, spec, ccx, state, std::move(*accepted));
                return;
            case Cached::Kept: return;  // reported; nothing is fetched until its checksum can be had
            case Cached::Dropped: break;
        }
    }

    ticket->hand_to_transfer();
    auto owned = std::make_shared<TransferRegistry::Ticket>(std::move(*ticket));
    services_.tasks.spawn([services = services_, spec, progress, ccx, state, owned] {
        download_artifact(services, spec, progress, ccx, state, *owned);
    });
}

state::VerifiedPackage DownloadEngine::copy_local(const ArtifactSpec& spec, const std::filesystem::path& local_file,
                                                  const std::shared_ptr<state::DownloadProgress>& progress) {
    platform::diag("Using local " + spec.label + ": " + local_file.string());
    services_.crash.add_breadcrumb("download", spec.label + " local file chosen");
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(local_file, ec);
    if (ec) throw bridge::CommandError::io(ec);
    if (progress) progress->set(size, 0);

    // Copied beside the destination first, so a failed copy never leaves a
    // truncated file where a package is expected.
    const std::filesystem::path copying = part_paths(spec.destination).copying;
    std::filesystem::copy_file(local_file, copying, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        platform::remove_quietly(copying);
        throw bridge::CommandError::io(ec);
    }
    // The operator vouches for the file; its digest is taken from our copy
    // now, so the installation can tell whether it changed afterwards.
    state::VerifiedPackage copied{spec.destination, 0, {}, state::VerifiedPackage::Origin::Operator};
    try {
        copied.size = std::filesystem::file_size(copying, ec);
        if (ec) throw bridge::CommandError::io(ec);
        copied.md5_hex = file_md5_hex(copying);
        publish(copying, spec.destination);
    } catch (...) {
        platform::remove_quietly(copying);
        throw;
    }

    if (progress) progress->set_downloaded(size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    return copied;
}

DownloadEngine::Cached DownloadEngine::check_cached(const ArtifactSpec& spec,
                                                   const std::shared_ptr<state::DownloadProgress>& progress,
                                                   std::optional<state::CcxDownloadState>& ccx,
                                                   std::optional<state::ArtifactState>& state,
                                                   std::optional<state::VerifiedPackage>& accepted) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(spec.destination, ec);
    if (ec) throw bridge::CommandError::io(ec);
    if (progress) progress->set(size, size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    if (spec.verifying_event) (void)services_.events.emit(*spec.verifying_event, nullptr);
    services_.crash.add_breadcrumb("download", spec.label + " cached copy checked");

    const platform::http::Options options = checksum_request_options(services_.tuning, services_.extra_ca_file);
    try {
        // Each retry is said, as during a transfer: the page is on "Verifying" meanwhile.
        const TransferContext context{services_.events, progress, services_.extra_ca_file, services_.tuning};
        const std::string expected = fetch_expected_digest(spec.checksum_url, options, services_.tuning.retry,
                                                           [&](const RetryWait& wait) { announce_retry(context, spec, wait); });
        std::string digest = file_md5_hex(spec.destination);
        require_digest(expected, digest);
        accepted = state::VerifiedPackage{spec.destination, size, std::move(digest),
                                          state::VerifiedPackage::Origin::Published};
        return Cached::Accepted;
    } catch (const ChecksumUnavailable& e) {
        // Nothing speaks against the copy: it stays for the next start.
        report_failure(services_, spec, ccx, state, e.text());
        return Cached::Kept;
    } catch (const bridge::CommandError& e) {
        platform::remove_quietly(spec.destination);
        services_.crash.capture_message(crash::Level::Warning,
                                        spec.label + " checksum mismatch (cached), re-downloading: " + e.text());
        if (progress) progress->set(0, 0);
        return Cached::Dropped;
    }
}

void download_artifact(const EngineServices& services, const ArtifactSpec& spec,
                       const std::shared_ptr<state::DownloadProgress>& progress,
                       std::optional<state::CcxDownloadState> ccx, std::optional<state::ArtifactState> state,
                       TransferRegistry::Ticket& ticket) {
    const TransferContext context{services.events, progress, services.extra_ca_file, services.tuning};
    std::optional<bridge::CommandError> failure;
    std::optional<state::VerifiedPackage> published;
    bool keep_part = false;
    // Whatever goes wrong here ends as this artifact's failure, never as the
    // end of the process.
    try {
        if (spec.url.starts_with(kSimulatedScheme))
            published = run_simulated_transfer(spec, context);
        else
            published = run_transfer(spec, context);
    } catch (const ChecksumUnavailable& e) {
        failure = e;
        keep_part = true;  // complete and unjudged: the next start only asks for the checksum again
    } catch (const bridge::CommandError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = bridge::CommandError::download(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        failure = bridge::CommandError::download("unexpected failure");
    }

    if (!failure) {
        ticket.release();
        services.crash.add_breadcrumb("download", spec.label + " download verified");
        mark_completed(services.events, spec, ccx, state, std::move(*published));
        return;
    }
    // The destination itself was never written; only the partial file goes.
    if (!keep_part) discard_part(part_paths(spec.destination));
    ticket.release();
    report_failure(services, spec, ccx, state, failure->text());
}

}  // namespace qs::download
