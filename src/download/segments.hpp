#pragma once
// The plan of a transfer over several connections: which spans of the file
// are still to fetch, which connection fetches what, and how an idle
// connection takes over half of a slow one's rest (work stealing). Plain
// bookkeeping without locks; the transfer guards it.

#include "download/part_file.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qs::download {

// "bytes FIRST-LAST/TOTAL" as sent with a 206.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view text);

// The span one request asks for: at least `min_chunk`, and about eight per
// connection, so the in-order prefix (what the digest follows) stays close
// behind the fastest connection without a request for every few megabytes.
std::uint64_t segment_chunk(std::uint64_t total, unsigned connections, std::uint64_t min_chunk);

class SegmentPlan {
public:
    // `todo`: the spans still to fetch of a `total`-byte file, sorted and
    // apart. `workers` connections take turns; halves smaller than
    // `min_split` are not handed over.
    SegmentPlan(std::uint64_t total, std::vector<ByteSpan> todo, std::size_t workers, std::uint64_t chunk,
                std::uint64_t min_split);

    // Hands `worker` (whose span is done) its next span: the lowest chunk no
    // one has taken, else the back half of the running span with the most
    // left. Nullopt: nothing is left to share.
    std::optional<ByteSpan> take(std::size_t worker);
    // What `worker` still has to fetch of its span.
    ByteSpan rest(std::size_t worker) const;
    // Gives `worker` everything still to fetch, up to the end of the file:
    // the other connections were dropped before they wrote anything.
    void regrow(std::size_t worker);

    // Before writing: of `length` bytes arriving for `worker`, how many are
    // still its own (its span may have shrunk), and at which offset.
    struct Claim {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    Claim claim(std::size_t worker, std::uint64_t length);
    // After writing what claim() granted.
    void commit(std::size_t worker, std::uint64_t length);

    // Every byte before this is in the file.
    std::uint64_t prefix() const;
    // The spans still to fetch, merged: the resume record's list.
    std::vector<ByteSpan> todo() const;
    std::uint64_t total() const { return total_; }
    std::uint64_t done() const;  // bytes in the file

private:
    struct Running {
        std::uint64_t next = 0;     // first byte not written yet
        std::uint64_t claimed = 0;  // first byte not being written yet
        std::uint64_t end = 0;
    };
    std::uint64_t total_;
    std::vector<ByteSpan> unassigned_;  // sorted
    std::vector<Running> running_;      // by worker; next == end: idle
    std::uint64_t chunk_;
    std::uint64_t min_split_;
};

}  // namespace qs::download
