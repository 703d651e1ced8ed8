#pragma once
// The page's production build, compressed into the executable when it is
// built (see page_embedder.cpp). Paths are relative to the bundle root and
// use forward slashes: "index.html", "assets/index.js".

#include <cstddef>
#include <span>
#include <string_view>

namespace qs::shell {

struct BundleFile {
    std::string_view path;
    std::span<const unsigned char> gzip;  // one gzip member
    std::size_t size;                     // bytes after inflating
};

// Defined in the generated page_bundle.cpp.
std::span<const BundleFile> embedded_page_bundle();

}  // namespace qs::shell
