/*
 * Exercises the in-memory page server, the policy string it sends and the decoding it depends on,
 * without a window or a network. The fixture packs a few small texts with gzip and gives them to a
 * server made anew on each call of server(), so requests share the bundle but no server state.
 * Requests then go in as full URIs and the tests look at status, body, type and headers. The last
 * three tests call the policy builder, the percent decoder and the gzip functions directly.
 */
#include "shell/gzip.hpp"
#include "shell/page_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qs {
namespace {

// Keeps the plain text beside its packed form, so one entry supplies the bytes to serve and the
// unpacked size to announce.
struct Entry {
    std::string path;
    std::string text;
    std::vector<unsigned char> packed;
};

// A small bundle built the way page_embedder builds the real one.
class PageServerTest : public ::testing::Test {
protected:
    PageServerTest() {
        for (auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
                 {"index.html", "<!doctype html><title>t</title>"},
                 {"assets/index.js", "console.log('hi')"},
                 {"assets/index.css", "body{margin:0}"},
                 {"assets/logo.svg", "<svg/>"},
                 {"assets/font.woff2", std::string("wOF2\0\1", 6)},
                 {"assets/back ground.png", "\x89PNG"},
                 {"license.txt", "Licence text"},
                 {"data.bin", "raw"}}) {
            // The length comes from text.size(), not from a terminator, so the font's embedded
            // zero byte is packed too.
            entries_.push_back({path, text, shell::gzip_compress({reinterpret_cast<const unsigned char*>(text.data()),
                                                            text.size()})});
        }
        // Runs as a second loop because entries_ has stopped growing by now. A push_back that
        // reallocates moves the entries, and anything pointing into them would dangle. The third
        // value is the unpacked size, 3 for "raw".
        for (const auto& e : entries_) files_.push_back({e.path, e.packed, e.text.size()});
    }

    std::vector<Entry> entries_;
    std::vector<shell::BundleFile> files_;
    // Made after the constructor body has filled files_.
    shell::PageServer server() const { return shell::PageServer(files_, "the-policy"); }
};

TEST_F(PageServerTest, ServesEveryFileWithItsTypeAndThePolicy) {
    struct Case {
        const char* uri;
        const char* body;
        const char* mime;
    };
    // The less plain rows: a bare "/" gives index.html, "?v=1#x" is dropped before the lookup, and
    // "%20" must become a space to match the stored "back ground.png".
    const Case cases[] = {
        {"quorel://app/index.html", "<!doctype html><title>t</title>", "text/html"},
        {"quorel://app/", "<!doctype html><title>t</title>", "text/html"},
        {"quorel://app/assets/index.js?v=1#x", "console.log('hi')", "text/javascript"},
        {"quorel://app/assets/index.css", "body{margin:0}", "text/css"},
        {"quorel://app/assets/logo.svg", "<svg/>", "image/svg+xml"},
        {"quorel://app/assets/back%20ground.png", "\x89PNG", "image/png"},
        {"quorel://app/license.txt", "Licence text", "text/plain"},
        {"quorel://app/data.bin", "raw", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const shell::PageResponse r = server().serve(c.uri);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.mime, c.mime);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
        EXPECT_EQ(*r.header("Content-Security-Policy"), "the-policy");
    }
    // Kept out of the table because its body holds a zero byte: a const char* would compare only
    // "wOF2", so the expected value needs an explicit length of 6.
    const shell::PageResponse font = server().serve("quorel://app/assets/font.woff2");
    EXPECT_EQ(font.mime, "font/woff2");
    EXPECT_EQ(font.body, std::string("wOF2\0\1", 6));  // binary content survives
}

TEST_F(PageServerTest, UnknownPathsAndClimbingOutAreNotFound) {
    const char* refused[] = {
        "quorel://app/missing.js",
        "quorel://app/assets",              // a folder is not a file
        "quorel://app/assets/",
        "quorel://app/../index.html",
        "quorel://app/assets/../index.html",  // even when it would resolve inside
        "quorel://app/%2e%2e/index.html",     // decoded before the check
        "quorel://app/assets/%2E%2E/license.txt",
        "quorel://app/assets%2F..%2Flicense.txt",
        "quorel://app/assets/..",
        "quorel://app/assets\\index.js",
        "quorel://app/index.html%00.png",
        "quorel://app/%zz",                   // malformed escape
        "quorel://app/%2",
        "quorel://other/index.html",          // not our host
        "quorel://app.evil/index.html",
        "quorel://app:8080/index.html",
        "https://app/index.html",
    };
    for (const char* uri : refused) {
        SCOPED_TRACE(uri);
        const shell::PageResponse r = server().serve(uri);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.reason, "Not Found");
        ASSERT_NE(r.header("Content-Security-Policy"), nullptr);  // even errors are covered
    }
}

TEST_F(PageServerTest, DamagedEntryIsAnErrorNotATruncatedFile) {
    // A gzip trailer is eight bytes, a checksum and a length. Cutting six leaves the compressed
    // data whole, so the full text could still be unpacked and only the incomplete trailer shows
    // the damage.
    std::vector<unsigned char> damaged = entries_[1].packed;
    damaged.resize(damaged.size() - 6);  // loses part of the trailer
    // 17 is the true length of "console.log('hi')", so a wrong size cannot be what causes the 500.
    const shell::BundleFile broken[] = {{"index.html", damaged, 17}};
    const shell::PageServer server(broken, "p");
    EXPECT_EQ(server.serve("quorel://app/index.html").status, 500);
}

TEST(ContentSecurityPolicy, IsExactlyTheTwoDirectivesBuiltFromTheHostSettings) {
    struct Case {
        const char* name;
        std::string product_site;
        std::string storage_base_url;
        std::string expected;
    };
    const Case cases[] = {
        {"host names", "www.quorel-studio.example", "https://storage.quorel.example",
         "default-src 'self'; connect-src 'self' https://www.quorel-studio.example "
         "https://staging.quorel-studio.example https://*.cloudfront.net https://*.amazonaws.com "
         "https://storage.quorel.example"},
        // Settings written as URLs (tests point them at loopback servers) keep
        // their port but lose scheme and path.
        {"URLs", "https://127.0.0.1:8443/", "https://127.0.0.1:9443",
         "default-src 'self'; connect-src 'self' https://127.0.0.1:8443 "
         "https://staging.quorel-studio.example https://*.cloudfront.net https://*.amazonaws.com "
         "https://127.0.0.1:9443"},
    };
    for (const auto& c : cases) {
        config::Settings s;
        s.product_site = c.product_site;
        s.staging_site = "staging.quorel-studio.example";
        s.storage_base_url = c.storage_base_url;
        EXPECT_EQ(shell::content_security_policy(s), c.expected) << c.name;
    }
}

TEST(PercentDecode, DecodesAndRejectsMalformedEscapes) {
    // Hex digits count in either case, and an encoded slash is decoded like any other character.
    EXPECT_EQ(shell::percent_decode("a%20b%2Fc%2e"), "a b/c.");
    EXPECT_EQ(shell::percent_decode("plain"), "plain");
    EXPECT_EQ(shell::percent_decode("%"), std::nullopt);
    EXPECT_EQ(shell::percent_decode("%4"), std::nullopt);
    // "g" is not a hex digit, so the whole input is refused instead of being passed through
    // unchanged.
    EXPECT_EQ(shell::percent_decode("%g0"), std::nullopt);
}

TEST(Gzip, RoundTripsAndRefusesCorruptData) {
    std::string big(300000, 'x');
    // Breaks up the run of x so that the data is not one repeated byte. As 7 and 251 share no
    // factor, the written values run through all of 0 to 250, zero bytes included.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
    const auto packed = shell::gzip_compress({reinterpret_cast<const unsigned char*>(big.data()), big.size()});
    EXPECT_EQ(shell::gzip_decompress(packed), big);  // no size hint: the buffer grows
    EXPECT_EQ(shell::gzip_decompress(packed, big.size()), big);

    auto flipped = packed;
    // XOR with a nonzero value is sure to change the byte, so this damages the middle of the
    // stream while its length stays the same.
    flipped[flipped.size() / 2] ^= 0x55;
    EXPECT_THROW(shell::gzip_decompress(flipped), shell::GzipError);
    auto trailing = packed;
    // The stream itself is complete here; a single extra byte after it is enough for refusal.
    trailing.push_back(0);
    EXPECT_THROW(shell::gzip_decompress(trailing), shell::GzipError);
    // Ten bytes are just the fixed gzip header, with no compressed data behind it.
    EXPECT_THROW(shell::gzip_decompress(std::span<const unsigned char>(packed.data(), 10)), shell::GzipError);
}

}  // namespace
}  // namespace qs
