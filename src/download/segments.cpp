#include "download/segments.hpp"

#include <algorithm>
#include <charconv>

namespace qs::download {

std::optional<ContentRange> parse_content_range(std::string_view s) {
    if (!s.starts_with("bytes ")) return std::nullopt;
    s.remove_prefix(6);
    auto number = [&](char stop) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (ec != std::errc() || end == s.data()) return std::nullopt;
        s.remove_prefix(static_cast<std::size_t>(end - s.data()));
        if (stop != '\0') {
            if (s.empty() || s.front() != stop) return std::nullopt;
            s.remove_prefix(1);
        }
        return value;
    };
    const auto first = number('-');
    const auto last = first ? number('/') : std::nullopt;
    const auto total = last ? number('\0') : std::nullopt;
    if (!total || !s.empty() || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// Rounds up, so the pieces cover the file: 1000 bytes over 4 connections is 32 pieces, (1000 + 31)
// / 32 = 32 bytes each.
std::uint64_t segment_chunk(std::uint64_t total, unsigned connections, std::uint64_t min_chunk) {
    const std::uint64_t pieces = std::uint64_t{std::max(connections, 1u)} * 8;
    return std::max({min_chunk, (total + pieces - 1) / pieces, std::uint64_t{1}});
}

// The lower bounds of 1 matter: a zero chunk would make take() hand out empty spans without end.
SegmentPlan::SegmentPlan(std::uint64_t total, std::vector<ByteSpan> todo, std::size_t workers, std::uint64_t chunk,
                         std::uint64_t min_split)
    : total_(total),
      unassigned_(std::move(todo)),
      running_(std::max<std::size_t>(workers, 1)),
      chunk_(std::max<std::uint64_t>(chunk, 1)),
      min_split_(std::max<std::uint64_t>(min_split, 1)) {}

std::optional<ByteSpan> SegmentPlan::take(std::size_t worker) {
    Running& mine = running_.at(worker);
    if (!unassigned_.empty()) {
        ByteSpan& first = unassigned_.front();
        const ByteSpan span{first.from, std::min(first.to, first.from + chunk_)};
        first.from = span.to;
        if (first.from == first.to) unassigned_.erase(unassigned_.begin());
        mine = {span.from, span.from, span.to};
        return span;
    }
    // The running span with the most left gives its back half away; the
    // connection on it stops when it reaches the new end.
    Running* slowest = nullptr;
    // Measured from `claimed`, not `next`: bytes already being written can't be given away.
    for (auto& r : running_)
        if (&r != &mine && (!slowest || r.end - r.claimed > slowest->end - slowest->claimed)) slowest = &r;
    // The factor 2 keeps both halves at `min_split_` or more. With claimed 100 and end 201, half
    // is 50: the thief gets 151 to 201, the owner keeps 100 to 151.
    if (!slowest || slowest->end - slowest->claimed < 2 * min_split_) return std::nullopt;
    const std::uint64_t half = (slowest->end - slowest->claimed) / 2;
    const ByteSpan span{slowest->end - half, slowest->end};
    slowest->end = span.from;
    mine = {span.from, span.from, span.to};
    return span;
}

ByteSpan SegmentPlan::rest(std::size_t worker) const {
    const Running& r = running_.at(worker);
    return {r.next, r.end};
}

void SegmentPlan::regrow(std::size_t worker) {
    for (std::size_t i = 0; i < running_.size(); ++i)
        if (i != worker) running_[i] = {};
    unassigned_.clear();
    running_.at(worker).end = total_;
}

// A grant shorter than `length`, even 0, means the span ends there: claimed 90, end 100 and 16
// arriving bytes grant 10.
SegmentPlan::Claim SegmentPlan::claim(std::size_t worker, std::uint64_t length) {
    Running& r = running_.at(worker);
    const Claim granted{r.claimed, std::min(length, r.end - r.claimed)};
    r.claimed += granted.length;
    return granted;
}

void SegmentPlan::commit(std::size_t worker, std::uint64_t length) { running_.at(worker).next += length; }

std::uint64_t SegmentPlan::prefix() const {
    std::uint64_t first = unassigned_.empty() ? total_ : unassigned_.front().from;
    // Idle workers are skipped, as their `next` is just where an old span ended.
    for (const auto& r : running_)
        if (r.next < r.end) first = std::min(first, r.next);
    return first;
}

std::vector<ByteSpan> SegmentPlan::todo() const {
    std::vector<ByteSpan> spans = unassigned_;
    for (const auto& r : running_)
        if (r.next < r.end) spans.push_back({r.next, r.end});
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.from < b.from; });
    std::vector<ByteSpan> merged;
    for (const auto& s : spans) {
        // Spans never overlap, so touching ends are the only case to join: 0-50 and 50-80 become
        // 0-80.
        if (!merged.empty() && merged.back().to == s.from) merged.back().to = s.to;
        else merged.push_back(s);
    }
    return merged;
}

std::uint64_t SegmentPlan::done() const {
    std::uint64_t missing = 0;
    for (const auto& s : unassigned_) missing += s.size();
    for (const auto& r : running_) missing += r.end - r.next;
    return total_ - missing;
}

}  // namespace qs::download
