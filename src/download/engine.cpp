#include "download/engine.hpp"

#include "bridge/command_error.hpp"
#include "download/checksum.hpp"
#include "download/part_file.hpp"
#include "platform/diagnostics.hpp"

namespace qs::download {
namespace {

void mark_completed(std::optional<CcxDownloadState>& ccx) {
    if (ccx) ccx->set_status(CcxDownloadStatus::completed());
}

// How a failure of an artifact that the page waits for is told: one
// error-level report, the extension state, the error event.
void report_failure(const EngineServices& services, const ArtifactSpec& spec, std::optional<CcxDownloadState>& ccx,
                    const std::string& text) {
    services.crash.capture_message(crash::Level::Error, spec.label + " download failed: " + text);
    if (ccx) ccx->set_status(CcxDownloadStatus::failed(text));
    (void)services.events.emit(spec.error_event, text);
}

}  // namespace

std::optional<TransferRegistry::Ticket> TransferRegistry::enter(const std::shared_ptr<TransferRegistry>& registry,
                                                                const std::filesystem::path& destination) {
    const std::filesystem::path key = destination.lexically_normal();
    std::unique_lock lock(registry->mutex_);
    for (;;) {
        const auto it = registry->busy_.find(key);
        if (it == registry->busy_.end()) {
            registry->busy_.emplace(key, false);
            return Ticket(registry, key);
        }
        if (it->second) return std::nullopt;
        registry->changed_.wait(lock);
    }
}

void TransferRegistry::Ticket::hand_to_transfer() {
    if (!registry_) return;
    {
        std::lock_guard lock(registry_->mutex_);
        registry_->busy_[destination_] = true;
    }
    // Starts waiting for this one join the transfer now, not after it.
    registry_->changed_.notify_all();
}

void TransferRegistry::Ticket::release() {
    if (!registry_) return;
    {
        std::lock_guard lock(registry_->mutex_);
        registry_->busy_.erase(destination_);
    }
    registry_->changed_.notify_all();
    registry_.reset();
}

void DownloadEngine::start_artifact_download(const ArtifactSpec& spec,
                                             const std::optional<std::filesystem::path>& local_file,
                                             std::shared_ptr<DownloadProgress> progress,
                                             std::optional<CcxDownloadState> ccx) {
    std::error_code ec;
    std::filesystem::create_directories(spec.destination.parent_path(), ec);
    if (ec) throw CommandError::io(ec);

    std::optional<TransferRegistry::Ticket> ticket = TransferRegistry::enter(registry_, spec.destination);
    if (!ticket) return;  // joined: its events reach every listener

    if (local_file) {
        copy_local(spec, *local_file, progress, ccx);
        return;
    }

    diag("Downloading " + spec.label + " from: " + spec.url);
    if (std::filesystem::exists(spec.destination, ec)) {
        switch (check_cached(spec, progress, ccx)) {
            case Cached::Accepted:
                (void)services_.events.emit(spec.complete_event, nullptr);
                mark_completed(ccx);
                return;
            case Cached::Kept: return;  // reported; nothing is fetched until its checksum can be had
            case Cached::Dropped: break;
        }
    }

    ticket->hand_to_transfer();
    auto owned = std::make_shared<TransferRegistry::Ticket>(std::move(*ticket));
    services_.tasks.spawn([services = services_, spec, progress, ccx, owned] {
        download_artifact(services, spec, progress, ccx, *owned);
    });
}

void DownloadEngine::copy_local(const ArtifactSpec& spec, const std::filesystem::path& local_file,
                                const std::shared_ptr<DownloadProgress>& progress,
                                std::optional<CcxDownloadState>& ccx) {
    diag("Using local " + spec.label + ": " + local_file.string());
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(local_file, ec);
    if (ec) throw CommandError::io(ec);
    if (progress) progress->set(size, 0);

    // Copied beside the destination first, so a failed copy never leaves a
    // truncated file where a package is expected.
    const std::filesystem::path copying = part_paths(spec.destination).copying;
    std::filesystem::copy_file(local_file, copying, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(copying, ignored);
        throw CommandError::io(ec);
    }
    try {
        publish(copying, spec.destination);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(copying, ignored);
        throw;
    }

    if (progress) progress->set_downloaded(size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    (void)services_.events.emit(spec.complete_event, nullptr);
    mark_completed(ccx);
}

DownloadEngine::Cached DownloadEngine::check_cached(const ArtifactSpec& spec,
                                                   const std::shared_ptr<DownloadProgress>& progress,
                                                   std::optional<CcxDownloadState>& ccx) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(spec.destination, ec);
    if (ec) throw CommandError::io(ec);
    if (progress) progress->set(size, size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    if (spec.verifying_event) (void)services_.events.emit(*spec.verifying_event, nullptr);

    const http::Options options{
        .connect_timeout = services_.tuning.connect_timeout,
        .total_timeout = services_.tuning.checksum_timeout,
        .stall_window = {},
        .extra_ca_file = services_.extra_ca_file,
        .headers = {},
        .receive_buffer = 0,
    };
    try {
        verify_checksum(spec.destination, spec.checksum_url, options, services_.tuning.retry);
        return Cached::Accepted;
    } catch (const ChecksumUnavailable& e) {
        // Nothing speaks against the copy: it stays for the next start.
        report_failure(services_, spec, ccx, e.text());
        return Cached::Kept;
    } catch (const CommandError& e) {
        std::error_code ignored;
        std::filesystem::remove(spec.destination, ignored);
        services_.crash.capture_message(crash::Level::Warning,
                                        spec.label + " checksum mismatch (cached), re-downloading: " + e.text());
        if (progress) progress->set(0, 0);
        return Cached::Dropped;
    }
}

void download_artifact(const EngineServices& services, const ArtifactSpec& spec,
                       const std::shared_ptr<DownloadProgress>& progress, std::optional<CcxDownloadState> ccx,
                       TransferRegistry::Ticket& ticket) {
    const TransferContext context{services.events, progress, services.extra_ca_file, services.tuning};
    std::optional<CommandError> failure;
    bool keep_part = false;
    // Whatever goes wrong here ends as this artifact's failure, never as the
    // end of the process.
    try {
        if (spec.url.starts_with(kSimulatedScheme))
            run_simulated_transfer(spec, context);
        else
            run_transfer(spec, context);
    } catch (const ChecksumUnavailable& e) {
        failure = e;
        keep_part = true;  // complete and unjudged: the next start only asks for the checksum again
    } catch (const CommandError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = CommandError::download(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        failure = CommandError::download("unexpected failure");
    }

    if (!failure) {
        ticket.release();
        (void)services.events.emit(spec.complete_event, nullptr);
        mark_completed(ccx);
        return;
    }
    // The destination itself was never written; only the partial file goes.
    if (!keep_part) discard_part(part_paths(spec.destination));
    ticket.release();
    report_failure(services, spec, ccx, failure->text());
}

}  // namespace qs::download
