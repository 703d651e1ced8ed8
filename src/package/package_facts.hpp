#pragma once
// What an installer package declares about itself in its Distribution: what
// it needs of the Mac it goes on, known before anything is installed.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs::package {

struct PackageFacts {
    // The installKBytes of the component packages the choices install, each
    // component counted once, in bytes.
    std::uint64_t installed_bytes = 0;
    // From <options hostArchitectures="…">; empty when the package names none.
    std::vector<std::string> host_architectures;
    // The lowest <os-version min="…"> the package allows; empty when it sets none.
    std::string minimum_os_version;
    // Every <choice id="…">, in the Distribution's order.
    std::vector<std::string> choice_ids;

    bool operator==(const PackageFacts&) const = default;
};

// A package whose facts cannot be read; what() is the text for the user.
class PackageError : public std::runtime_error {
public:
    explicit PackageError(const std::string& reason)
        : std::runtime_error("The installer package could not be read: " + reason) {}
};

}  // namespace qs::package
