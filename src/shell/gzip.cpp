/*
 * Packs bytes into one gzip member and unpacks such a member again, in memory through zlib. Each
 * function sets up its own z_stream, runs it, saves the byte count and ends the stream before
 * judging the result code, so a GzipError for a bad result leaves no zlib state behind.
 */
#include "shell/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qs::shell {

namespace {
// windowBits 15 plus 16 selects the gzip wrapper instead of raw zlib.
constexpr int kGzipWindowBits = 15 + 16;

uInt chunk_size(std::size_t n) {
    return static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
}
}  // namespace

std::vector<unsigned char> gzip_compress(std::span<const unsigned char> data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw GzipError("deflateInit2 failed");
    // deflateBound gives the worst case for this stream's settings, so the single Z_FINISH call
    // below has room to complete. It needs the initialised stream.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    // zlib's API takes non-const input pointers but never writes through them.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = chunk_size(data.size());
    stream.next_out = out.data();
    stream.avail_out = chunk_size(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw GzipError("deflate did not finish");
    out.resize(written);
    return out;
}

std::string gzip_decompress(std::span<const unsigned char> data, std::size_t expected_size) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw GzipError("inflateInit2 failed");
    std::string out;
    // Without a hint, 100 input bytes start with 464 output bytes. The added 64 matters for empty
    // input: doubling a size of zero would never grow it.
    out.resize(expected_size > 0 ? expected_size : data.size() * 4 + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = chunk_size(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // A low guess only costs extra rounds, 464 then 928. Resizing may move the buffer, so
        // next_out is worked out afresh from total_out each time.
        if (stream.total_out == out.size()) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = chunk_size(out.size() - stream.total_out);
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && stream.avail_out > 0) break;  // input ended early
        if (rc == Z_BUF_ERROR) rc = Z_OK;                     // output full: grow and go on
    }
    const std::size_t written = stream.total_out;
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) throw GzipError("gzip data is truncated or corrupt");
    if (trailing) throw GzipError("gzip data has trailing bytes");
    out.resize(written);
    return out;
}

}  // namespace qs::shell
