#pragma once
// The fetch over several connections: disjoint spans of the file, each
// written at its offset into the .part, the MD5 following the in-order
// prefix on a second thread, and the spans still to fetch in the resume
// record so an interrupted transfer resumes every one of them.

#include "download/artifact.hpp"
#include "download/context.hpp"
#include "download/fetch.hpp"
#include "download/part_file.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qs::download {

// The file as the first answer described it, and what is still to fetch.
struct SegmentedStart {
    std::uint64_t total = 0;
    std::string validator;  // strong: every request carries it in If-Range
    std::vector<ByteSpan> todo;
};

class SegmentedTransfer;

// Fetches the spans. A span whose connection fails for a passing reason is
// tried again under the retry policy, from where it stopped; when the tries
// run out, or on any other failure, every connection stops and the error is
// thrown as a plain CommandError. Throws RangesRefused when the server does
// not answer a span as asked.
std::unique_ptr<Fetch> segmented_fetch(const ArtifactSpec& spec, const TransferContext& context,
                                       const PartPaths& paths, const SegmentedStart& start);

// A plain GET already streaming the file from byte 0 (the lead), split over
// several connections from `from` on: the lead keeps the front of the rest,
// the others take spans after it. When the first of them is not answered
// with the exact 206, they are dropped and the lead goes on to the end.
class LeadSplit {
public:
    // `from`: the bytes before it are in the .part. Throws CommandError.
    LeadSplit(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths, std::uint64_t total,
              const std::string& validator, std::uint64_t from);
    ~LeadSplit();
    LeadSplit(const LeadSplit&) = delete;
    LeadSplit& operator=(const LeadSplit&) = delete;

    // The lead's next bytes; false once it should stop reading.
    bool body(std::span<const char> bytes);
    // Between the lead's pieces and while it waits: writes out bytes it
    // gathered a while ago.
    void tick();
    // After the lead's GET ended, however: fetches what is left. Throws as
    // the fetch of segmented_fetch().
    Fetched finish();

private:
    std::unique_ptr<SegmentedTransfer> transfer_;
};

}  // namespace qs::download
