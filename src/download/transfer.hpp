#pragma once
// The background part of an artifact download, one step after the other:
// the fetch (resumed when an interrupted one is found, tried again after
// failures that may pass), its verification, and the publishing rename; or
// the simulated transfer for "mock://" URLs.

#include "download/artifact.hpp"
#include "download/context.hpp"
#include "download/publish.hpp"
#include "state/verified_package.hpp"

namespace qs::download {

inline constexpr const char* kSimulatedScheme = "mock://";

// Fetches, checks and publishes the artifact; returns the package in its
// place. Throws CommandError; PublishFailed for the rename. After
// ChecksumUnavailable the complete .part and its record stay for the next
// start; after any other failure the caller removes them.
state::VerifiedPackage run_transfer(const ArtifactSpec& spec, const TransferContext& context,
                                    const Publisher& publisher);

// 40 paced progress steps, then the 13-byte file.
state::VerifiedPackage run_simulated_transfer(const ArtifactSpec& spec, const TransferContext& context,
                                              const Publisher& publisher);

}  // namespace qs::download
