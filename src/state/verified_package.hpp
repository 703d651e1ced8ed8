#pragma once
// A package the download engine accepted: the file it published, its size,
// and the digest it was checked against. Readers take this value from the
// artifact's state instead of looking at the file name again.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qs::state {

struct VerifiedPackage {
    enum class Origin {
        Published,  // matched the checksum published beside it
        Operator,   // a local file named by the operator; digest taken when it was chosen
    };
    std::filesystem::path path;  // its place once published; until then, the checked file
    std::uint64_t size = 0;
    std::string md5_hex;  // 32 lower-case hex digits
    Origin origin = Origin::Published;
    bool operator==(const VerifiedPackage&) const = default;
};

}  // namespace qs::state
