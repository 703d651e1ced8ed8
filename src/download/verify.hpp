#pragma once
// The verify step: the one judge of whether bytes are the published
// package. Their size against the artifact's bounds (while they arrive and
// once they are in), the server's validator from one answer to the next,
// and their digest against the checksum published beside them.

#include "bridge/command_error.hpp"
#include "download/artifact.hpp"
#include "download/context.hpp"
#include "download/fetch.hpp"
#include "platform/http_client.hpp"
#include "state/verified_package.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qs::download {

// ---- size ----------------------------------------------------------------

// Whether `size` bytes are enough to be the package: at least `min_size`.
bool can_be_package(const ArtifactSpec& spec, std::uint64_t size);
// Throws a download-kind CommandError when a body announced as `size` bytes
// cannot be the package: fewer than `min_size` or more than `max_size`.
void require_package_size(const ArtifactSpec& spec, std::uint64_t size);
// Throws a download-kind CommandError when `size` received bytes are fewer
// than `min_size`.
void require_whole_package(const ArtifactSpec& spec, std::uint64_t size);
// A body is never written past its bound: the `announced` bytes, or
// without a length `max_size`. Throws the download-kind CommandError of a
// body that goes past it when `more` bytes arrive after `received`.
void require_within_bound(const ArtifactSpec& spec, std::optional<std::uint64_t> announced, std::uint64_t received,
                          std::uint64_t more);

// ---- validator -----------------------------------------------------------

// The strong validator If-Range may carry (an ETag, else Last-Modified);
// empty when there is none (weak ETags do not qualify).
std::string strong_validator(const platform::http::ResponseHead& head);
// False when the answer names a strong validator other than `validator`:
// its bytes are of another version of the file.
bool same_version(const platform::http::ResponseHead& head, const std::string& validator);

// ---- digest --------------------------------------------------------------

// The package's digest differs from the published one.
class DigestMismatch : public bridge::CommandError {
public:
    explicit DigestMismatch(const bridge::CommandError& error) : bridge::CommandError(error) {}
};

// A transfer's bytes, all in `part`: whole, then (after the verifying event)
// the published digest fetched, its retries announced, and compared with
// theirs. Returns them as the package they are, still at `part`. Throws
// CommandError for the size, ChecksumUnavailable, DigestMismatch.
state::VerifiedPackage verify_fetched(const ArtifactSpec& spec, const TransferContext& context,
                                      const std::filesystem::path& part, const Fetched& fetched);

// The copy of `size` bytes found at the destination, checked the same way
// against what it reads now. Throws as verify_fetched, and an input-output
// CommandError when the copy cannot be read.
state::VerifiedPackage verify_cached(const ArtifactSpec& spec, const TransferContext& context, std::uint64_t size);

// A simulated artifact's bytes in `part` are what it stands for: there is
// no published file to check them against.
state::VerifiedPackage accept_simulated(const std::filesystem::path& part, const Fetched& fetched);

}  // namespace qs::download
