#include "download/engine.hpp"

#include "bridge/command_error.hpp"
#include "download/checksum.hpp"
#include "download/file_digest.hpp"
#include "download/http_errors.hpp"
#include "download/part_file.hpp"
#include "download/transfer.hpp"
#include "download/verify.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace qs::download {
namespace {

// The steps, as failure reports name them.
namespace step {
constexpr std::string_view kTransfer = "transfer";
constexpr std::string_view kChecksum = "checksum";
constexpr std::string_view kPublish = "publish";
constexpr std::string_view kCachedCheck = "cached-check";
}  // namespace step

// A failure that is no request's, by the error's own kind.
Failure plain(const bridge::CommandError& e, std::string_view at) {
    return {e, e.kind() == bridge::CommandError::Kind::Io ? "io" : "other", at, {}};
}

Failure checksum_unavailable(const ChecksumUnavailable& e, std::string_view at) {
    // Fetched, yet no digest in it.
    if (!e.request()) return {e, "verification", at, {}};
    return {e, request_kind(*e.request()), at, *e.request()};
}

}  // namespace

void DownloadEngine::start_artifact_download(const ArtifactSpec& spec,
                                             const std::optional<std::filesystem::path>& local_file,
                                             std::shared_ptr<state::DownloadProgress> progress,
                                             std::optional<state::ArtifactState> state) {
    std::error_code ec;
    std::filesystem::create_directories(spec.destination.parent_path(), ec);
    if (ec) throw bridge::CommandError::io(ec);

    std::optional<TransferRegistry::Ticket> ticket = TransferRegistry::enter(registry_, spec.destination);
    if (!ticket) return;  // joined: its events reach every listener
    Publisher publisher(spec, services_.events, services_.crash, state);
    publisher.started();

    if (local_file) {
        publisher.completed(copy_local(spec, *local_file, progress, publisher));
        return;
    }

    platform::diag("Downloading " + spec.label + " from: " + spec.url);
    services_.crash.add_breadcrumb("download", spec.label + " download started");
    if (std::filesystem::exists(spec.destination, ec)) {
        std::optional<state::VerifiedPackage> accepted;
        switch (check_cached(spec, progress, publisher, accepted)) {
            case Cached::Accepted:
                publisher.completed(std::move(*accepted));
                return;
            case Cached::Kept: return;  // reported; nothing is fetched until its checksum can be had
            case Cached::Dropped: break;
        }
    }

    ticket->hand_to_transfer();
    auto owned = std::make_shared<TransferRegistry::Ticket>(std::move(*ticket));
    services_.tasks.spawn([services = services_, spec, progress, state, owned] {
        download_artifact(services, spec, progress, state, *owned);
    });
}

state::VerifiedPackage DownloadEngine::copy_local(const ArtifactSpec& spec, const std::filesystem::path& local_file,
                                                  const std::shared_ptr<state::DownloadProgress>& progress,
                                                  const Publisher& publisher) {
    platform::diag("Using local " + spec.label + ": " + local_file.string());
    services_.crash.add_breadcrumb("download", spec.label + " local file chosen");
    // The operator's file may be reached through a link, but only a regular
    // file is opened: a FIFO would block, a device act.
    const auto not_a_file = [&] {
        return bridge::CommandError::io("the local file " + local_file.string() + " is not a regular file");
    };
    struct stat st{};
    if (::stat(local_file.c_str(), &st) != 0) throw bridge::CommandError::io_errno(errno);
    if (S_ISDIR(st.st_mode)) throw bridge::CommandError::io_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) throw not_a_file();
    const platform::UniqueFd source(::open(local_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.get() < 0) throw bridge::CommandError::io_errno(errno);
    if (::fstat(source.get(), &st) != 0) throw bridge::CommandError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) throw not_a_file();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (progress) progress->set(size, 0);

    // Copied beside the destination first, into a new file of our own, so a
    // failed copy never leaves a truncated file where a package is expected.
    const std::filesystem::path copying = part_paths(spec.destination).copying;
    // The operator vouches for the file; its digest is taken from our copy's
    // bytes as they are written, so the installation can tell whether it
    // changed afterwards.
    state::VerifiedPackage copied{copying, 0, {}, state::VerifiedPackage::Origin::Operator};
    try {
        platform::UniqueFd target = create_cache_file(copying, O_WRONLY);
        (void)::fchmod(target.get(), st.st_mode & 0777);  // as a copy keeps them
        // Plain reads and writes: a failure is the system's own ("No space
        // left on device"), not a short copy's EIO.
        platform::Md5 md5;
        std::vector<char> block(kHashReadBlock);
        for (;;) {
            const ssize_t n = ::read(source.get(), block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw bridge::CommandError::io_errno(errno);
            if (n == 0) break;
            const auto got = static_cast<std::size_t>(n);
            if (!platform::write_all(target.get(), std::string_view(block.data(), got)))
                throw bridge::CommandError::io_errno(errno);
            md5.update(block.data(), got);
            copied.size += got;
        }
        if (!platform::flush_to_disk(target.get()) || ::close(target.release()) != 0)
            throw bridge::CommandError::io_errno(errno);
        copied.md5_hex = md5.hex_digest();
        copied = publisher.place(copied);
    } catch (...) {
        (void)platform::remove_entry(copying);
        throw;
    }

    if (progress) progress->set_downloaded(size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    return copied;
}

DownloadEngine::Cached DownloadEngine::check_cached(const ArtifactSpec& spec,
                                                   const std::shared_ptr<state::DownloadProgress>& progress,
                                                   Publisher& publisher,
                                                   std::optional<state::VerifiedPackage>& accepted) {
    // Only a regular file of ours can be the package: anything else at the
    // name (a link, a folder, a FIFO …) is removed unfollowed, as is a file
    // too small to be one, and the download starts afresh.
    const std::optional<std::uint64_t> found = settle_cache_name(spec.destination);
    if (!found) return Cached::Dropped;
    const std::uint64_t size = *found;
    if (!can_be_package(spec, size)) {
        clear_cache_name(spec.destination);
        return Cached::Dropped;
    }
    if (progress) progress->set(size, size);
    emit_progress(services_.events, spec.progress_event, size, size, 0);
    services_.crash.add_breadcrumb("download", spec.label + " cached copy checked");

    try {
        // Each retry is said, as during a transfer: the page is on "Verifying" meanwhile.
        const TransferContext context{services_.events, progress, services_.extra_ca_file, services_.tuning};
        accepted = verify_cached(spec, context, size);
        return Cached::Accepted;
    } catch (const ChecksumUnavailable& e) {
        // Nothing speaks against the copy: it stays for the next start.
        publisher.failed(checksum_unavailable(e, step::kCachedCheck));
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
                       std::optional<state::ArtifactState> state, TransferRegistry::Ticket& ticket) {
    const TransferContext context{services.events, progress, services.extra_ca_file, services.tuning};
    Publisher publisher(spec, services.events, services.crash, std::move(state));
    std::optional<Failure> failure;
    std::optional<state::VerifiedPackage> published;
    bool keep_part = false;
    // Whatever goes wrong here ends as this artifact's failure, never as the
    // end of the process.
    try {
        if (spec.url.starts_with(kSimulatedScheme))
            published = run_simulated_transfer(spec, context, publisher);
        else
            published = run_transfer(spec, context, publisher);
    } catch (const ChecksumUnavailable& e) {
        failure = checksum_unavailable(e, step::kChecksum);
        keep_part = true;  // complete and unjudged: the next start only asks for the checksum again
    } catch (const DigestMismatch& e) {
        failure = Failure{e, "verification", step::kChecksum, {}};
    } catch (const PublishFailed& e) {
        failure = plain(e, step::kPublish);
    } catch (const RequestError& e) {
        failure = Failure{e, request_kind(e.facts()), step::kTransfer, e.facts()};
    } catch (const bridge::CommandError& e) {
        failure = plain(e, step::kTransfer);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        const std::string detail = what.empty() ? "unexpected failure" : "unexpected failure: " + what;
        failure = Failure{bridge::CommandError::download(detail), "unexpected", step::kTransfer, {}};
    } catch (...) {
        failure = Failure{bridge::CommandError::download("unexpected failure"), "unexpected", step::kTransfer, {}};
    }

    if (!failure) {
        ticket.release();
        services.crash.add_breadcrumb("download", spec.label + " download verified");
        publisher.completed(std::move(*published));
        return;
    }
    // The destination itself was never written; only the partial file goes.
    if (!keep_part) discard_part(part_paths(spec.destination));
    ticket.release();
    publisher.failed(*failure);
}

}  // namespace qs::download
