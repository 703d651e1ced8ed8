// A process that downloads the installer package into a folder and waits
// for the outcome; tests kill it mid-transfer to leave an interrupted
// transfer behind, as a closed window does.
//   download_child BASE_URL FOLDER CA_FILE [SEGMENTED_FROM SEGMENT_SIZE]

#include "support/headless_download.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: download_child BASE_URL FOLDER CA_FILE [SEGMENTED_FROM SEGMENT_SIZE]\n");
        return 2;
    }
    qs::download::Tuning tuning;
    if (argc == 6) {
        tuning.segmented_from = std::strtoull(argv[4], nullptr, 10);
        tuning.segment_size = std::strtoull(argv[5], nullptr, 10);
        // Every line is slow enough to split, as soon as the body flows.
        tuning.split_after = std::chrono::milliseconds(1);
        tuning.split_below = std::uint64_t{1} << 60;
    }
    return qs::test::download_installer(argv[1], argv[2], argv[3], nullptr, tuning).complete ? 0 : 1;
}
