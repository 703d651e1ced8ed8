#pragma once
// The fetch step: one try at bringing every byte of a package into its
// .part, over one connection or several (single_fetch.hpp,
// segmented_fetch.hpp), behind one interface; transfer.cpp chooses which by
// the file's size and what its server honours. What was fetched goes on to
// the verify step.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qs::download {

// Every byte of the package in the .part, on disk.
struct Fetched {
    std::uint64_t size = 0;
    // Their MD5 in file order, as the fetch's hashing thread computed it on
    // the way (it may still be finishing). Throws what stopped the hashing.
    std::function<std::string()> digest;
};

// The server did not answer a span as asked (a 200, another validator, a
// Content-Range for other bytes or fewer of them): the caller discards the
// .part and starts over on one connection.
class RangesRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Fetch {
public:
    virtual ~Fetch() = default;
    // Nullopt when the server refused to resume the kept bytes: the caller
    // starts over from zero. Throws CommandError (TransientError for a
    // failure that may pass) or RangesRefused.
    virtual std::optional<Fetched> run() = 0;
};

}  // namespace qs::download
