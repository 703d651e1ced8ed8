// The hashing thread beside a transfer: its digest must equal the digest of
// the whole file however the writer and the hasher interleave.

#include "bridge/command_error.hpp"
#include "download/file_digest.hpp"
#include "download/piece_hasher.hpp"
#include "download/prefix_hasher.hpp"

#include "download_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace qs::test {
namespace {

TEST(DownloadPieceHasher, DigestOfPrefixAndPiecesEqualsTheWholeFile) {
    struct Case {
        std::size_t prefix;
        std::size_t pieces;
        std::size_t in_flight;  // few buffers: the writer keeps waiting for the hasher
    };
    const Case cases[] = {{0, 0, 2}, {0, 2000, 2}, {3 * 1024 * 1024 + 5, 300, 4}, {1, 1000, 32}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pieces);
        const auto file = dir / "part";
        write_payload(file, c.prefix, 2);
        std::string whole = read_file(file);
        std::mt19937 random(5);
        {
            download::PieceHasher hasher(4096, c.in_flight, file, c.prefix);
            for (std::size_t i = 0; i < c.pieces; ++i) {
                auto piece = hasher.take();
                piece.used = random() % piece.bytes.size() + 1;
                for (std::size_t k = 0; k < piece.used; ++k) piece.bytes[k] = static_cast<char>(random());
                whole.append(piece.bytes.data(), piece.used);
                hasher.submit(std::move(piece));
            }
            platform::Md5 md5;
            md5.update(whole.data(), whole.size());
            EXPECT_EQ(hasher.finish(), md5.hex_digest());
        }
    }
}

// A try that broke hands its state to the next: the next one stands on it
// for exactly the bytes it covers (the file is not read again, so here its
// other bytes do not count), and reads the file for any other prefix.
TEST(DownloadPieceHasher, TheStateOfABrokenTryStandsForExactlyTheBytesItHashed) {
    TempDir dir;
    const auto file = dir / "part";
    const std::string first(300'000, 'a'), rest(5'000, 'b');
    const auto submit = [](download::PieceHasher& hasher, const std::string& bytes) {
        auto piece = hasher.take();
        std::copy(bytes.begin(), bytes.end(), piece.bytes.begin());
        piece.used = bytes.size();
        hasher.submit(std::move(piece));
    };
    const auto broken_try = [&] {
        download::PieceHasher hasher(first.size(), 4, file, 0);
        submit(hasher, first);
        auto state = hasher.stop();
        EXPECT_TRUE(state.has_value());
        EXPECT_EQ(state->bytes, first.size());
        return state;
    };
    {
        // On disk the kept bytes are now others: only the carried state can give their digest.
        std::ofstream(file, std::ios::binary) << std::string(first.size(), 'z');
        download::PieceHasher next(first.size(), 4, file, first.size(), broken_try());
        submit(next, rest);
        EXPECT_EQ(next.finish(), platform::md5_hex(first + rest));
    }
    {
        // Kept bytes that differ in number from the state: they are read.
        std::ofstream(file, std::ios::binary) << first.substr(0, 1000);
        download::PieceHasher next(first.size(), 4, file, 1000, broken_try());
        submit(next, rest);
        EXPECT_EQ(next.finish(), platform::md5_hex(first.substr(0, 1000) + rest));
    }
}

TEST(DownloadPieceHasher, AMissingPrefixIsAnInputOutputErrorAndNeverBlocksTheWriter) {
    TempDir dir;
    download::PieceHasher hasher(1024, 2, dir / "missing", 10);
    // Fifty rounds with two buffers: if the hasher stopped handing buffers back after its read
    // error, take would wait forever by the third round. The error itself is expected from finish.
    for (int i = 0; i < 50; ++i) {
        auto piece = hasher.take();
        piece.used = 1;
        hasher.submit(std::move(piece));
    }
    try {
        hasher.finish();
        FAIL() << "no error";
    } catch (const bridge::CommandError& e) {
        EXPECT_EQ(e.text(), "IO error: No such file or directory");
    }
}

TEST(DownloadPrefixHasher, FollowsThePrefixAsItGrowsAndTellsAFileThatEndsEarly) {
    TempDir dir;
    const auto file = dir / "part";
    write_payload(file, 1'000'003, 9);
    platform::Md5 md5;
    const std::string whole = read_file(file);
    md5.update(whole.data(), whole.size());
    {
        download::PrefixHasher hasher(file, 4096);
        for (std::uint64_t prefix : {0u, 10u, 5u, 500'000u, 499'999u, 1'000'003u}) hasher.advance(prefix);
        EXPECT_EQ(hasher.finish(1'000'003), md5.hex_digest());
    }
    {
        download::PrefixHasher hasher(file, 4096);
        hasher.advance(2'000'000);
        EXPECT_THROW(hasher.finish(2'000'000), bridge::CommandError);
    }
    {
        download::PrefixHasher hasher(file, 4096);
        hasher.advance(100);
        EXPECT_THROW(hasher.finish(1'000'003), bridge::CommandError);  // never reached the end
    }
    download::PrefixHasher abandoned(file, 4096);
    abandoned.advance(1'000'003);
}

}  // namespace
}  // namespace qs::test
