#include "download/segmented_fetch.hpp"

#include "bridge/command_error.hpp"
#include "download/http_errors.hpp"
#include "download/prefix_hasher.hpp"
#include "download/request.hpp"
#include "download/retry.hpp"
#include "download/segments.hpp"
#include "download/verify.hpp"
#include "platform/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qs::download {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes one connection writes between two kicks of early write-back.
constexpr std::uint64_t kWriteBackStep = 8u << 20;
// Bytes one connection gathers before it writes them: a slow line hands over
// a TLS record at a time, and a write per record from every connection kept
// them queueing for the file's lock.
constexpr std::size_t kLaneBuffer = 1u << 20;
// Gathered bytes older than this are written even if no more come, so a
// stalled line's bytes reach the file and its resume record.
constexpr std::chrono::milliseconds kGatherAge{100};

bool is_whole_file(const SegmentedStart& start) {
    return start.todo.size() == 1 && start.todo.front() == ByteSpan{0, start.total};
}

}  // namespace

class SegmentedTransfer {
public:
    // `lead`: connection 0 is a plain GET the caller already streams from
    // byte 0; it keeps the front of `start.todo` and feeds lead_body().
    SegmentedTransfer(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                      const SegmentedStart& start, bool lead = false)
        : spec_(spec),
          context_(context),
          paths_(paths),
          total_(start.total),
          validator_(start.validator),
          fresh_(is_whole_file(start)),
          lead_(lead),
          prober_(lead && context.tuning.connections > 1 ? 1 : 0),
          workers_(std::max(context.tuning.connections, 1u)),
          plan_(start.total, start.todo, workers_,
                segment_chunk(start.total, static_cast<unsigned>(workers_), context.tuning.segment_size),
                context.tuning.min_split),
          lanes_(workers_) {}

    ~SegmentedTransfer() {
        stop();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

    SegmentedTransfer(const SegmentedTransfer&) = delete;
    SegmentedTransfer& operator=(const SegmentedTransfer&) = delete;

    Fetched run() {
        begin();
        spawn(0, workers_);
        return finish();
    }

    // Lead mode: the other connections start; the lead's span is the front
    // of what is left, its end shrinking to make room for theirs.
    void start_lead() {
        begin();
        {
            std::lock_guard lock(mutex_);
            plan_.take(0);
        }
        spawn(1, workers_);
    }

    // Lead mode: bytes of the lead's plain GET, in order. False once it
    // reached the end of its span (or the transfer stops); at that end it
    // waits for the probe's answer, which may give it the rest back.
    bool lead_body(std::span<const char> bytes) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                const ByteSpan rest = plan_.rest(0);
                return stopping_ || probed_ || dropped_ || rest.from < rest.to;
            });
        }
        const bool more = on_body(0, bytes);
        std::unique_lock lock(mutex_);
        report(lock);
        return more;
    }

    void lead_tick() { write_out_aged(0); }

    // Lead mode, once its GET ended (done, handed over or broken): the
    // lead's connection goes on like the others, from what is left of its
    // span.
    Fetched finish_lead() {
        write_out(0);
        spawn(0, 1);
        return finish();
    }

private:
    void begin() {
        kept_ = plan_.done();
        require_package_size(spec_, total_);
        require_free_space(paths_.part.parent_path(), total_ - kept_);
        // The bytes kept are in the .part as it stands.
        if (fresh_) file_.emplace(paths_.part, 0);
        else file_.emplace(paths_.part, PartFile::KeepAll{});
        save_record(plan_.todo());
        hasher_ = std::make_shared<PrefixHasher>(paths_.part, context_.tuning.piece_size * 16);
        hasher_->advance(plan_.prefix());
        if (context_.progress) context_.progress->set(total_, kept_);
        started_ = last_report_ = Clock::now();
        reported_ = kept_;
    }

    void spawn(std::size_t from, std::size_t to) {
        try {
            for (std::size_t i = from; i < to; ++i) threads_.emplace_back(&SegmentedTransfer::work, this, i);
        } catch (const std::system_error& e) {
            stop();
            for (auto& thread : threads_) thread.join();
            threads_.clear();
            throw bridge::CommandError::download(std::string("download task failed: ") + e.what());
        }
    }

    Fetched finish() {
        {
            // Progress and the resume record come from here, at most once
            // per interval, whatever the connections do.
            std::unique_lock lock(mutex_);
            while (finished_ < threads_.size()) {
                changed_.wait_for(lock, context_.tuning.progress_interval);
                report(lock);
            }
        }
        for (auto& thread : threads_) thread.join();
        if (error_) std::rethrow_exception(error_);
        if (plan_.done() != total_)
            throw bridge::CommandError::download("HTTP transfer of " + spec_.url + " stopped unexpectedly");

        file_->sync();
        // Every byte is in: a start after a missing checksum only checks them.
        save_record({});
        if (context_.progress) context_.progress->set_downloaded(total_);
        emit_progress(context_.events, spec_.progress_event, total_, total_, 0);
        // The hashing goes on while the verify step fetches the checksum.
        return {total_, [hasher = hasher_, total = total_] { return hasher->finish(total); }};
    }

    // One connection: spans in turn until none is left to share.
    void work(std::size_t id) {
        try {
            // The first answer tells whether the server honours ranges;
            // the others wait for it rather than each get a whole file.
            // The lead goes on with its own span whatever the answer.
            if (id != prober_ && !(lead_ && id == 0)) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return probed_ || stopping_ || dropped_; });
            }
            // One handle for all its requests: the connection stays open
            // from one span to the next.
            platform::http::Session session;
            fetch(id, session);  // what is left of the lead's span, if any
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_ || dropped_ || !plan_.take(id)) {
                        probed_ = true;
                        break;
                    }
                }
                fetch(id, session);
            }
        } catch (const RangesRefused&) {
            if (!drop_others(id)) fail(std::current_exception());
        } catch (...) {
            fail(std::current_exception());
        }
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }

    // The worker's span, from where it stands, trying again after failures
    // that may pass.
    void fetch(std::size_t id, platform::http::Session& session) {
        Retries retries(context_.tuning.retry, spec_.url,
                        [this](const RetryWait& wait) { emit_retrying(context_.events, spec_, wait); });
        std::optional<ByteSpan> asked;
        const auto request = [&] {
            asked = rest(id);
            if (!asked) return;
            const ByteSpan span = *asked;
            try {
                platform::http::stream_get(
                    session, spec_.url, package_request(context_, range_headers(span.from, span.to - 1, validator_)),
                    {.on_head = [&](const platform::http::ResponseHead& head) { return on_head(head, span); },
                     .on_body = [&](std::span<const char> bytes) { return on_body(id, bytes); },
                     .on_tick = [&] { write_out_aged(id); }});
            } catch (const platform::http::Failure& failure) {
                write_out(id);  // what came before the break is kept
                throw_transfer_error(failure);
            } catch (...) {
                write_out(id);
                throw;
            }
            write_out(id);
            // Done, or handed over, or stopping; a body that ended before its
            // span did is a wrong answer.
            if (rest(id)) throw RangesRefused("the answer to bytes " + std::to_string(span.from) + "-" +
                                              std::to_string(span.to - 1) + " ended early");
        };
        const auto judge = [&](const TransientError& e) {
            // A probe that fails beside a lead: the lead goes on alone.
            if (awaiting_probe(id)) throw RangesRefused(e.text());
            const auto left = rest(id);
            if (!left) return Retries::Left::Done;
            return left->from > asked->from ? Retries::Left::Progress : Retries::Left::Nothing;
        };
        const auto pause = [&](std::chrono::milliseconds wait) {
            std::unique_lock lock(mutex_);
            return !changed_.wait_for(lock, wait, [&] { return stopping_; });
        };
        try {
            retries.run(request, judge, pause);
        } catch (const TransientError& e) {
            throw RequestError(e);  // the tries are spent: final
        }
    }

    bool awaiting_probe(std::size_t id) {
        std::lock_guard lock(mutex_);
        return lead_ && id != 0 && !probed_ && !dropped_;
    }

    // A wrong answer to the probe beside a lead: no other connection has
    // written a byte, so the lead simply goes on to the end of the file.
    // False when bytes already written may be of another version.
    bool drop_others(std::size_t id) {
        {
            std::lock_guard lock(mutex_);
            if (!lead_ || id == 0 || probed_ || dropped_) return false;
            dropped_ = true;
            plan_.regrow(0);
        }
        changed_.notify_all();
        return true;
    }

    // What is left of the worker's span; nullopt when nothing is, or when
    // the transfer is stopping.
    std::optional<ByteSpan> rest(std::size_t id) {
        std::lock_guard lock(mutex_);
        const ByteSpan span = plan_.rest(id);
        if (stopping_ || span.from >= span.to) return std::nullopt;
        return span;
    }

    bool on_head(const platform::http::ResponseHead& head, ByteSpan asked) {
        if (head.status == 206) {
            const auto range = parse_content_range(head.content_range);
            if (!range || range->first != asked.from || range->last + 1 != asked.to || range->total != total_ ||
                !same_version(head, validator_))
                throw RangesRefused("the answer to bytes " + std::to_string(asked.from) + "-" +
                                    std::to_string(asked.to - 1) + " was for other bytes or another version");
            {
                std::lock_guard lock(mutex_);
                probed_ = true;
            }
            changed_.notify_all();
            return true;
        }
        if (head.status != 416)
            require_success(head.status, spec_.url, bridge::CommandError::Kind::Download, head.retry_after);
        // A whole file (the validator changed, or ranges are not honoured),
        // or a range the server finds outside the file.
        throw RangesRefused("the server answered a range with HTTP " + std::to_string(head.status));
    }

    // Claims the bytes for the connection's span and gathers them; they are
    // committed (counted, hashed, recorded) only once write_out() wrote them.
    bool on_body(std::size_t id, std::span<const char> bytes) {
        Lane& lane = lanes_[id];
        while (!bytes.empty()) {
            SegmentPlan::Claim claim;
            bool span_ended = false;
            {
                std::lock_guard lock(mutex_);
                if (!stopping_) {
                    claim = plan_.claim(id, bytes.size());
                    span_ended = claim.offset + claim.length == plan_.rest(id).to;
                }
            }
            // Stopping, or the rest of the span went to another connection.
            if (claim.length == 0) {
                write_out(id);
                return false;
            }
            if (!lane.gathered.empty() && claim.offset != lane.gathered_from + lane.gathered.size()) write_out(id);
            if (lane.gathered.empty()) {
                lane.gathered.reserve(kLaneBuffer);
                lane.gathered_from = claim.offset;
                lane.gathered_at = Clock::now();
            }
            const auto piece = bytes.first(static_cast<std::size_t>(claim.length));
            lane.gathered.insert(lane.gathered.end(), piece.begin(), piece.end());
            if (span_ended || lane.gathered.size() >= kLaneBuffer) write_out(id);
            bytes = bytes.subspan(piece.size());
        }
        return true;
    }

    void write_out_aged(std::size_t id) {
        const Lane& lane = lanes_[id];
        if (!lane.gathered.empty() && Clock::now() - lane.gathered_at >= kGatherAge) write_out(id);
    }

    // Writes what the connection gathered and commits it; its own thread.
    void write_out(std::size_t id) {
        Lane& lane = lanes_[id];
        if (lane.gathered.empty()) return;
        const std::uint64_t offset = lane.gathered_from;
        const std::uint64_t length = lane.gathered.size();
        file_->write_at(offset, lane.gathered);
        lane.gathered.clear();
        if (offset != lane.written_to) lane.write_back_from = offset;
        lane.written_to = offset + length;
        if (lane.written_to - lane.write_back_from >= kWriteBackStep) {
            file_->write_back(lane.write_back_from, lane.written_to - lane.write_back_from);
            lane.write_back_from = lane.written_to;
        }
        std::uint64_t prefix = 0;
        {
            std::lock_guard lock(mutex_);
            plan_.commit(id, length);
            prefix = plan_.prefix();
        }
        hasher_->advance(prefix);
    }

    // With the lock held; lets it go while it emits and writes.
    void report(std::unique_lock<std::mutex>& lock) {
        const auto now = Clock::now();
        const std::uint64_t done = plan_.done();
        if (done == reported_ || now - last_report_ < context_.tuning.progress_interval) return;
        const auto todo = plan_.todo();
        reported_ = done;
        last_report_ = now;
        lock.unlock();
        if (context_.progress) context_.progress->set_downloaded(done);
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        emit_progress(context_.events, spec_.progress_event, total_, done,
                      std::max<std::uint64_t>(average_speed(done - kept_, elapsed), 1));
        save_record(todo);
        lock.lock();
    }

    // The spans done are flushed first, so the record never claims a byte a
    // power cut can still take; nothing left to fetch: every byte is kept.
    void save_record(const std::vector<ByteSpan>& todo) {
        const auto kept = todo.empty() ? std::optional(total_) : std::nullopt;
        (void)save_resume_record(*file_, paths_.resume, {spec_.url, validator_, total_, todo, kept});
    }

    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // What one connection gathered and wrote last; its own thread only.
    struct Lane {
        std::vector<char> gathered;  // claimed, not yet written
        std::uint64_t gathered_from = 0;
        Clock::time_point gathered_at;
        std::uint64_t write_back_from = 0;
        std::uint64_t written_to = 0;
    };

    const ArtifactSpec& spec_;
    const TransferContext& context_;
    const PartPaths& paths_;
    const std::uint64_t total_;
    const std::string validator_;
    const bool fresh_;
    const bool lead_;
    const std::size_t prober_;  // the connection whose first answer is the probe
    const std::size_t workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    SegmentPlan plan_;  // guarded by mutex_, as are the flags below
    bool probed_ = false;
    bool dropped_ = false;  // lead mode: the probe failed, the lead goes on alone
    bool stopping_ = false;
    std::size_t finished_ = 0;
    std::exception_ptr error_;

    std::vector<Lane> lanes_;
    std::uint64_t kept_ = 0;
    std::uint64_t reported_ = 0;
    Clock::time_point started_;
    Clock::time_point last_report_;
    std::optional<PartFile> file_;
    std::shared_ptr<PrefixHasher> hasher_;  // shared with the digest of what was fetched
    std::vector<std::thread> threads_;  // last: joined before anything above goes
};

namespace {
class SegmentedFetch final : public Fetch {
public:
    SegmentedFetch(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                   const SegmentedStart& start)
        : transfer_(spec, context, paths, start) {}
    std::optional<Fetched> run() override { return transfer_.run(); }

private:
    SegmentedTransfer transfer_;
};
}  // namespace

std::unique_ptr<Fetch> segmented_fetch(const ArtifactSpec& spec, const TransferContext& context,
                                       const PartPaths& paths, const SegmentedStart& start) {
    return std::make_unique<SegmentedFetch>(spec, context, paths, start);
}

LeadSplit::LeadSplit(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                     std::uint64_t total, const std::string& validator, std::uint64_t from)
    : transfer_(std::make_unique<SegmentedTransfer>(spec, context, paths,
                                                    SegmentedStart{total, validator, {{from, total}}}, true)) {
    transfer_->start_lead();
}

LeadSplit::~LeadSplit() = default;

bool LeadSplit::body(std::span<const char> bytes) { return transfer_->lead_body(bytes); }

void LeadSplit::tick() { transfer_->lead_tick(); }

Fetched LeadSplit::finish() { return transfer_->finish_lead(); }

}  // namespace qs::download
