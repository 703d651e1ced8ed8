#pragma once
// A transfer over several connections: disjoint spans of the file, each
// written at its offset into the .part, the MD5 following the in-order
// prefix on a second thread, and the spans still to fetch in the resume
// record so an interrupted transfer resumes every one of them.

#include "download/part_file.hpp"
#include "download/transfer.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs::download {

// The file as the first answer described it, and what is still to fetch.
struct SegmentedStart {
    std::uint64_t total = 0;
    std::string validator;  // strong: every request carries it in If-Range
    std::vector<ByteSpan> todo;
};

// The server did not answer a span as asked (a 200, another validator, a
// Content-Range for other bytes or fewer of them): the caller discards the
// .part and starts over on one connection.
class RangesRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fetches the spans, then checks and publishes the file. A span whose
// connection fails for a passing reason is tried again under the retry
// policy, from where it stopped; when the tries run out, or on any other
// failure, every connection stops and the error is thrown as a plain
// CommandError. Throws RangesRefused as above.
VerifiedPackage run_segmented_transfer(const ArtifactSpec& spec, const TransferContext& context,
                                       const PartPaths& paths, const SegmentedStart& start);

}  // namespace qs::download
