// What `df -k` printed for the disk-space answer: the second line's size
// and free space, in 1024-byte blocks. Figures written in df's layout read
// back as the byte counts they stand for.

#include "bridge/bridge.hpp"
#include "system/disk_space.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qs;
    const std::string_view text = fuzz::text_of(data, size);
    if (const auto info = system::parse_df_output(text)) {
        QS_FUZZ_CHECK(text.find('\n') != std::string_view::npos);
        QS_FUZZ_CHECK(info->total_bytes % 1024 == 0 || info->total_bytes == UINT64_MAX);
        QS_FUZZ_CHECK(info->available_bytes % 1024 == 0 || info->available_bytes == UINT64_MAX);
        // The answer the page reads back.
        const bridge::Json answer = bridge::Json::parse(bridge::ok_envelope(bridge::Json(*info)));
        QS_FUZZ_CHECK(answer.at("value").at("total_bytes").get<std::uint64_t>() == info->total_bytes);
        QS_FUZZ_CHECK(answer.at("value").at("available_bytes").get<std::uint64_t>() == info->available_bytes);
    }

    std::uint64_t blocks[2] = {};
    std::memcpy(blocks, data, std::min(size, sizeof blocks));
    blocks[0] >>= 11;  // a byte count that fits
    blocks[1] >>= 11;
    const std::string printed = "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/disk3s1 " +
                                std::to_string(blocks[0]) + " 0 " + std::to_string(blocks[1]) + " 1% /\n";
    const auto info = system::parse_df_output(printed);
    QS_FUZZ_CHECK(info && info->total_bytes == blocks[0] * 1024 && info->available_bytes == blocks[1] * 1024);
    return 0;
}
