#include "download/single_fetch.hpp"

#include "bridge/command_error.hpp"
#include "download/http_errors.hpp"
#include "download/piece_hasher.hpp"
#include "download/request.hpp"
#include "download/segmented_fetch.hpp"
#include "download/segments.hpp"
#include "download/verify.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace qs::download {
namespace {

using Clock = std::chrono::steady_clock;

// "bytes FIRST-LAST/TOTAL" for a 206 answering "Range: bytes=offset-".
// Returns TOTAL when the range is exactly the rest of the file.
std::optional<std::uint64_t> resumed_total(const std::string& content_range, std::uint64_t offset) {
    const auto range = parse_content_range(content_range);
    if (!range || range->first != offset || range->last + 1 != range->total) return std::nullopt;
    return range->total;
}

// "bytes */TOTAL", the size a 416 answer names.
std::optional<std::uint64_t> unsatisfied_total(std::string_view content_range) {
    if (!content_range.starts_with("bytes */")) return std::nullopt;
    content_range.remove_prefix(8);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(content_range.data(), content_range.data() + content_range.size(), value);
    if (ec != std::errc() || end != content_range.data() + content_range.size()) return std::nullopt;
    return value;
}

class SingleFetch final : public Fetch {
public:
    SingleFetch(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                std::optional<ResumePoint> resume, bool may_segment, std::optional<HashedPrefix>& carried)
        : spec_(spec),
          context_(context),
          paths_(paths),
          resume_(std::move(resume)),
          may_segment_(may_segment),
          carried_(carried) {}

    std::optional<Fetched> run() override {
        try {
            platform::http::stream_get(
                spec_.url,
                package_request(context_, resume_ ? range_headers(resume_->offset, std::nullopt, resume_->validator)
                                                  : std::vector<std::string>{}),
                {.on_head = [this](const platform::http::ResponseHead& head) { return on_head(head); },
                 .on_body = [this](std::span<const char> piece) { return on_body(piece); },
                 .on_tick = [this] {
                     if (split_) split_->tick();
                 }});
        } catch (const platform::http::Failure& failure) {
            // Split: the lead's connection asks for what is left of its span.
            if (!split_) {
                keep_received();
                throw_transfer_error(failure);
            }
        }
        if (split_) return split_->finish();
        if (restart_) return std::nullopt;
        return finish();
    }

private:
    bool on_head(const platform::http::ResponseHead& head) {
        std::uint64_t offset = 0;
        std::uint64_t total = head.content_length > 0 ? static_cast<std::uint64_t>(head.content_length) : 0;
        if (resume_) {
            if (head.status == 206) {
                const auto resumed = resumed_total(head.content_range, resume_->offset);
                if (!resumed) {
                    restart_ = true;  // not the rest of our file: ask again from zero
                    return false;
                }
                offset = resume_->offset;
                total = *resumed;
            } else if (head.status == 416 && kept_bytes_complete(head)) {
                // Nothing is left to fetch; finish() checks the kept bytes.
                validator_ = resume_->validator;
                begin(resume_->offset, resume_->offset);
                return false;
            } else if (head.status != 200 && !platform::http::transient_status(head.status)) {
                restart_ = true;
                return false;
            }
        }
        require_success(head.status, spec_.url, bridge::CommandError::Kind::Download, head.retry_after);
        // The most this body may bring: what it announced (a resumed one: the
        // whole file), else the artifact's ceiling. Refused before any byte.
        if (offset > 0) announced_ = total;
        else if (head.content_length >= 0) announced_ = static_cast<std::uint64_t>(head.content_length);
        if (announced_) require_package_size(spec_, *announced_);
        may_split_ = may_segment_ && !resume_ && head.status == 200 && total >= context_.tuning.segmented_from &&
                     !strong_validator(head).empty();
        // Starting over frees what the kept bytes took.
        const std::uint64_t freed = offset == 0 && resume_ ? resume_->offset : 0;
        if (total > offset + freed) require_free_space(paths_.part.parent_path(), total - offset - freed);

        // A resumed answer goes on under the validator If-Range was granted.
        validator_ = offset > 0 ? resume_->validator : strong_validator(head);
        if (offset == 0) {
            // The old record goes before the file it describes is emptied.
            platform::remove_quietly(paths_.resume);
            file_.emplace(paths_.part, 0);
        }
        begin(offset, total);
        return true;
    }

    // A 416 to a range starting at the end of the kept bytes: they are the
    // whole file when the record or the answer says the file is that long.
    bool kept_bytes_complete(const platform::http::ResponseHead& head) const {
        const auto named = unsatisfied_total(head.content_range);
        if (named) return *named == resume_->offset;
        return resume_->complete();
    }

    void begin(std::uint64_t offset, std::uint64_t total) {
        if (!file_) file_.emplace(paths_.part, offset);
        // Without a validator nothing could be resumed.
        if (!validator_.empty()) {
            const auto announced = total > 0 ? std::optional(total) : std::nullopt;
            keeper_.emplace(*file_, paths_.resume, ResumeRecord{spec_.url, validator_, announced, {}, {}}, offset,
                            context_.tuning.progress_interval);
        }
        hasher_ = std::make_shared<PieceHasher>(context_.tuning.piece_size, context_.tuning.pieces_in_flight,
                                                paths_.part, offset, std::exchange(carried_, std::nullopt));
        piece_ = hasher_->take();
        total_ = total;
        offset_ = offset;
        downloaded_ = offset;
        if (context_.progress) context_.progress->set(total_, downloaded_);
        started_ = last_report_ = Clock::now();
    }

    bool on_body(std::span<const char> bytes) {
        if (split_) return split_->body(bytes);
        require_within_bound(spec_, announced_, downloaded_, bytes.size());
        downloaded_ += bytes.size();
        while (!bytes.empty()) {
            const std::size_t room = piece_.bytes.size() - piece_.used;
            const std::size_t n = bytes.size() < room ? bytes.size() : room;
            std::memcpy(piece_.bytes.data() + piece_.used, bytes.data(), n);
            piece_.used += n;
            bytes = bytes.subspan(n);
            if (piece_.used == piece_.bytes.size()) flush_piece();
        }
        if (context_.progress) context_.progress->set_downloaded(downloaded_);
        const auto now = Clock::now();
        if (now - last_report_ >= context_.tuning.progress_interval) {
            const double elapsed = std::chrono::duration<double>(now - started_).count();
            emit_progress(context_.events, spec_.progress_event, total_, downloaded_,
                          average_speed(downloaded_ - offset_, elapsed));
            last_report_ = now;
        }
        if (may_split_) measure(now);
        return true;
    }

    // Once the body has run for `split_after`: a line slower than
    // `split_below` is limited per connection, and what is left of the file
    // is split over several from here on (the digest then follows the
    // file's prefix on disk, so the piece hasher's work is dropped).
    void measure(Clock::time_point now) {
        if (!body_started_) body_started_ = now;
        const auto elapsed = now - *body_started_;
        if (elapsed < context_.tuning.split_after) return;
        may_split_ = false;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        if (static_cast<double>(downloaded_) >= static_cast<double>(context_.tuning.split_below) * seconds ||
            downloaded_ >= total_)
            return;
        flush_piece();
        hasher_.reset();
        keeper_.reset();  // the record lists spans from here on
        split_.emplace(spec_, context_, paths_, total_, validator_, downloaded_);
    }

    // After a broken connection: what arrived stays in the partial file for
    // the next try to resume from. A write that fails only costs the resume.
    void keep_received() {
        if (!file_) return;
        if (piece_.used > 0) {
            try {
                file_->write(std::span<const char>(piece_.bytes.data(), piece_.used));
                if (hasher_) hasher_->submit(std::move(piece_));
            } catch (const bridge::CommandError&) {
            }
            piece_ = {};
        }
        if (keeper_) {
            keeper_->written(file_->size());
            keeper_->close();
        }
        if (hasher_) carried_ = hasher_->stop();
    }

    void flush_piece() {
        if (piece_.used == 0) return;
        file_->write(std::span<const char>(piece_.bytes.data(), piece_.used));
        if (keeper_) keeper_->written(file_->size());
        hasher_->submit(std::move(piece_));
        piece_ = hasher_->take();
    }

    Fetched finish() {
        flush_piece();
        file_->sync();
        // Every byte is in: a start after a missing checksum only checks them.
        if (keeper_) keeper_->close();
        emit_progress(context_.events, spec_.progress_event, total_, downloaded_, 0);
        // The hashing goes on while the verify step fetches the checksum.
        return {file_->size(), [hasher = hasher_] { return hasher->finish(); }};
    }

    const ArtifactSpec& spec_;
    const TransferContext& context_;
    const PartPaths& paths_;
    std::optional<ResumePoint> resume_;
    const bool may_segment_;
    std::optional<HashedPrefix>& carried_;
    bool restart_ = false;
    bool may_split_ = false;
    std::optional<std::uint64_t> announced_;
    std::string validator_;
    std::optional<Clock::time_point> body_started_;

    std::optional<PartFile> file_;
    std::optional<ResumeKeeper> keeper_;  // after the file: stops first
    std::shared_ptr<PieceHasher> hasher_;  // shared with the digest of what was fetched
    std::optional<LeadSplit> split_;     // and the other connections before both
    PieceHasher::Piece piece_;
    std::uint64_t total_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t downloaded_ = 0;
    Clock::time_point started_;
    Clock::time_point last_report_;
};

}  // namespace

std::unique_ptr<Fetch> single_fetch(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                                    std::optional<ResumePoint> resume, bool may_segment,
                                    std::optional<HashedPrefix>& carried) {
    return std::make_unique<SingleFetch>(spec, context, paths, std::move(resume), may_segment, carried);
}

}  // namespace qs::download
