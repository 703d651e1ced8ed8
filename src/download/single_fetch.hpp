#pragma once
// The fetch over one connection: a plain GET of the whole file, or of its
// rest after the bytes an interrupted transfer kept. Everything from the
// response head on is written to the .part, measured and hashed. A large
// file on a slow line is split over several connections on the way
// (LeadSplit, segmented_fetch.hpp).

#include "download/artifact.hpp"
#include "download/context.hpp"
#include "download/fetch.hpp"
#include "download/part_file.hpp"
#include "download/piece_hasher.hpp"

#include <memory>
#include <optional>

namespace qs::download {

// `resume`: the kept bytes to go on from. `may_segment`: the file may go
// over several connections. `carried`: what an earlier try of this transfer
// hashed; taken when the kept bytes are exactly those, and refilled with
// this try's when its connection breaks.
std::unique_ptr<Fetch> single_fetch(const ArtifactSpec& spec, const TransferContext& context, const PartPaths& paths,
                                    std::optional<ResumePoint> resume, bool may_segment,
                                    std::optional<HashedPrefix>& carried);

}  // namespace qs::download
