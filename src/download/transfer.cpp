#include "download/transfer.hpp"

#include "bridge/command_error.hpp"
#include "download/fetch.hpp"
#include "download/part_file.hpp"
#include "download/retry.hpp"
#include "download/segmented_fetch.hpp"
#include "download/single_fetch.hpp"
#include "download/verify.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace qs::download {
namespace {

// The fetch step as a transfer drives it: resumed from what an earlier
// start kept, tried again after failures that may pass, and started over
// from zero when the kept bytes are refused.
class PackageFetch {
public:
    PackageFetch(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths)
        : spec_(spec),
          context_(context),
          paths_(paths),
          retries_(context.tuning.retry, spec.url,
                   [&spec, &context](const RetryWait& wait) { emit_retrying(context.events, spec, wait); }),
          resume_(find_resume_point(paths, spec.url)),
          kept_from_before_(resume_.has_value()),
          kept_(resume_ ? resume_->offset : 0),
          // Cleared once a server answered ranges wrongly: one connection from then on.
          may_segment_(context.tuning.connections > 1) {}

    Fetched run() {
        std::optional<Fetched> fetched;
        retries_.run([&] { fetched = fetch_once(); }, [&](const TransientError&) { return judge(); });
        return std::move(*fetched);
    }

    // Bytes kept from an earlier start are in the .part: they may be what
    // was bad.
    bool kept_from_before() const { return kept_from_before_; }

    // The kept bytes are refused or suspect: once more from zero.
    void start_over() {
        discard_part(paths_);
        resume_.reset();
        carried_.reset();
        kept_from_before_ = false;
    }

private:
    Fetched fetch_once() {
        for (;;) {
            try {
                if (auto fetched = choose()->run()) return std::move(*fetched);
                if (!resume_)
                    throw bridge::CommandError::download("HTTP transfer of " + spec_.url + " stopped unexpectedly");
            } catch (const RangesRefused&) {
                // Whatever the connections wrote may be of another version:
                // start over on one connection from zero.
                may_segment_ = false;
            }
            start_over();
        }
    }

    // By what the server and the file allow: the spans an interrupted
    // transfer over several connections left go on over several; anything
    // else starts on one, which splits a large file on a slow line.
    std::unique_ptr<Fetch> choose() {
        if (resume_ && !resume_->todo.empty())
            return segmented_fetch(spec_, context_, paths_,
                                   {resume_->total.value_or(0), resume_->validator, resume_->todo});
        return single_fetch(spec_, context_, paths_, resume_, may_segment_, carried_);
    }

    // Progress is the resumable part growing, not bytes that arrived: a
    // server that starts from zero each time and drops halfway never gets
    // further, and must run into the bounds.
    Retries::Left judge() {
        resume_ = find_resume_point(paths_, spec_.url);
        const std::uint64_t now_kept = resume_ ? resume_->offset : 0;
        const bool progressed = now_kept > kept_;
        kept_ = std::max(kept_, now_kept);
        return progressed ? Retries::Left::Progress : Retries::Left::Nothing;
    }

    const ArtifactSpec& spec_;
    const TransferContext& context_;
    const PartPaths& paths_;
    Retries retries_;  // one set of bounds for every fetch of this transfer
    std::optional<ResumePoint> resume_;
    std::optional<HashedPrefix> carried_;  // what the last try on one connection hashed
    bool kept_from_before_;
    std::uint64_t kept_;
    bool may_segment_;
};

}  // namespace

state::VerifiedPackage run_transfer(const ArtifactSpec& spec, const TransferContext& context,
                                    const Publisher& publisher) {
    const PartPaths paths = part_paths(spec.destination);
    PackageFetch fetch(spec, context, paths);
    for (;;) {
        const Fetched fetched = fetch.run();
        try {
            // A checksum that cannot be had leaves the whole .part and its
            // record for the next start, which then only asks for the
            // checksum again.
            const state::VerifiedPackage checked = verify_fetched(spec, context, paths.part, fetched);
            state::VerifiedPackage placed;
            try {
                placed = publisher.place(checked);
            } catch (const bridge::CommandError& e) {
                throw PublishFailed(e);
            }
            platform::remove_quietly(paths.resume);
            return placed;
        } catch (const DigestMismatch&) {
            // A mismatch with bytes of an earlier start in the file earns
            // one more transfer from zero.
            if (!fetch.kept_from_before()) throw;
        }
        fetch.start_over();
    }
}

state::VerifiedPackage run_simulated_transfer(const ArtifactSpec& spec, const TransferContext& context,
                                              const Publisher& publisher) {
    constexpr std::uint64_t total = 800'000'000;
    constexpr std::uint64_t steps = 40;
    constexpr std::uint64_t step = total / steps;
    constexpr std::uint64_t speed = 50'000'000;
    static constexpr std::string_view kContent = "mock-artifact";
    if (context.progress) context.progress->total.store(total, std::memory_order_relaxed);
    for (std::uint64_t i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(context.tuning.simulated_step_pause);
        const std::uint64_t downloaded = i * step;
        if (context.progress) context.progress->set_downloaded(downloaded);
        emit_progress(context.events, spec.progress_event, total, downloaded, speed);
    }
    std::error_code ec;
    std::filesystem::create_directories(spec.destination.parent_path(), ec);
    if (ec) throw bridge::CommandError::io(ec);
    const PartPaths paths = part_paths(spec.destination);
    {
        PartFile file(paths.part, 0);
        file.write(std::span<const char>(kContent.data(), kContent.size()));
    }
    const Fetched fetched{kContent.size(), [] { return platform::md5_hex(kContent); }};
    return publisher.place(accept_simulated(paths.part, fetched));
}

}  // namespace qs::download
