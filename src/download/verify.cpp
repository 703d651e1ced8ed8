/*
 * Turns fetched or cached bytes into a VerifiedPackage, or throws. An announced size is held to
 * the maximum first, then to the same minimum that received bytes must meet. Both checked paths
 * end in require_published_digest, which takes the digest as a callback so that it can be computed
 * late. Nothing is kept between calls, and no file is moved: the result only names where the bytes
 * already are.
 */
#include "download/verify.hpp"

#include "download/checksum.hpp"
#include "download/file_digest.hpp"
#include "download/part_file.hpp"
#include "download/request.hpp"
#include "platform/text.hpp"

#include <fcntl.h>

#include <functional>

namespace qs::download {

bool can_be_package(const ArtifactSpec& spec, std::uint64_t size) { return size >= spec.min_size; }

// The message for an oversized file says nothing was downloaded, so this belongs before the first
// body byte is written. Both bounds are inclusive: a size equal to min_size or max_size passes.
void require_package_size(const ArtifactSpec& spec, std::uint64_t size) {
    if (size > spec.max_size)
        throw bridge::CommandError::download("the server announced " + platform::format_bytes(size) + " for " +
                                             spec.url + ", more than the package can be (" +
                                             platform::format_bytes(spec.max_size) + "); nothing was downloaded");
    require_whole_package(spec, size);
}

void require_whole_package(const ArtifactSpec& spec, std::uint64_t size) {
    if (can_be_package(spec, size)) return;
    if (size == 0) throw bridge::CommandError::download("the file at " + spec.url + " is empty, not the package");
    throw bridge::CommandError::download("the file at " + spec.url + " holds only " + std::to_string(size) +
                                         " bytes, too few to be the package");
}

void require_within_bound(const ArtifactSpec& spec, std::optional<std::uint64_t> announced, std::uint64_t received,
                          std::uint64_t more) {
    // `received` must already be within the bound, or the unsigned subtraction wraps to a huge
    // allowance; checking each chunk before counting it keeps that true. Comparing with the room
    // left also avoids an overflow of received + more. With 1000 announced and 900 received, 100
    // more pass and 101 throw.
    if (more <= announced.value_or(spec.max_size) - received) return;
    if (announced)
        throw bridge::CommandError::download(spec.url + " sent more than the " + std::to_string(*announced) +
                                             " bytes it announced; the download was stopped");
    throw bridge::CommandError::download(spec.url + " sent more than " + platform::format_bytes(spec.max_size) +
                                         " without announcing its size, more than the package can be; the "
                                         "download was stopped");
}

std::string strong_validator(const platform::http::ResponseHead& head) {
    if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
    return head.last_modified;
}

bool same_version(const platform::http::ResponseHead& head, const std::string& validator) {
    // An answer that names no validator contradicts nothing and passes; one that names any must
    // match to the character.
    const std::string named = strong_validator(head);
    return named.empty() || named == validator;
}

namespace {

// The one comparison with the published digest: the checksum file is
// fetched first, so the digest of bytes still being hashed is asked for last.
std::string require_published_digest(const ArtifactSpec& spec, const TransferContext& context,
                                     const std::function<std::string()>& digest) {
    if (spec.verifying_event) (void)context.events.emit(*spec.verifying_event, nullptr);
    const std::string expected = fetch_expected_digest(
        spec.checksum_url, checksum_request(context.tuning, context.extra_ca_file), context.tuning.retry,
        [&](const RetryWait& wait) { emit_retrying(context.events, spec, wait); });
    // Reached only once the published digest is in hand, so a failed checksum fetch throws before
    // the callback runs. The texts are compared exactly, letter case included.
    std::string actual = digest();
    if (expected != actual)
        throw DigestMismatch(bridge::CommandError::download(
            "Download verification failed \u2014 the file may be corrupted (expected " + expected + ", got " +
            actual + ")"));
    return actual;
}

}  // namespace

state::VerifiedPackage verify_fetched(const ArtifactSpec& spec, const TransferContext& context,
                                      const std::filesystem::path& part, const Fetched& fetched) {
    // Bytes too few to be the package throw here, before the verifying event and any checksum
    // request.
    require_whole_package(spec, fetched.size);
    return {part, fetched.size, require_published_digest(spec, context, fetched.digest),
            state::VerifiedPackage::Origin::Published};
}

state::VerifiedPackage verify_cached(const ArtifactSpec& spec, const TransferContext& context, std::uint64_t size) {
    // The file is opened and read only when the callback runs. The opened file is a temporary that
    // lives to the end of its statement, which keeps the descriptor valid for the whole read.
    std::string digest = require_published_digest(spec, context, [&] {
        platform::Md5 md5;
        md5_update_from_fd(md5, open_cache_file(spec.destination, O_RDONLY).get(), std::nullopt);
        return md5.hex_digest();
    });
    return {spec.destination, size, std::move(digest), state::VerifiedPackage::Origin::Published};
}

state::VerifiedPackage accept_simulated(const std::filesystem::path& part, const Fetched& fetched) {
    return {part, fetched.size, fetched.digest(), state::VerifiedPackage::Origin::Published};
}

}  // namespace qs::download
