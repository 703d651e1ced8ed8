// Headless driver of the download engine for the benchmark.
//   download_bench_driver fetch BASE_URL FOLDER [CA_FILE]
//       downloads the installer package into FOLDER: start to complete
//       event, verification and the final flush included; the environment
//       variable QS_BENCH_CONNECTIONS overrides the number of connections
//   download_bench_driver md5 FILE
//       prints the MD5 of a file the way a cached copy is checked

#include "bridge/command_error.hpp"
#include "build_settings.hpp"
#include "download/file_digest.hpp"
#include "support/headless_download.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "md5" && argc == 3) {
        try {
            std::printf("%s\n", qs::download::file_md5_hex(argv[2]).c_str());
            return 0;
        } catch (const qs::bridge::CommandError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (mode == "fetch" && (argc == 4 || argc == 5)) {
        // The extra CA is honoured only in test builds, as in the application.
        const std::string ca = argc == 5 && qs::config::build::test_build ? argv[4] : "";
        qs::download::Tuning tuning;
        if (const char* connections = std::getenv("QS_BENCH_CONNECTIONS"))
            tuning.connections = static_cast<unsigned>(std::strtoul(connections, nullptr, 10));
        try {
            const auto outcome = qs::test::download_installer(argv[2], argv[3], ca,
                                                              std::make_shared<qs::state::DownloadProgress>(), tuning);
            for (const auto& error : outcome.errors) std::fprintf(stderr, "%s\n", error.c_str());
            return outcome.complete ? 0 : 1;
        } catch (const qs::bridge::CommandError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "usage: download_bench_driver fetch BASE_URL FOLDER [CA_FILE] | md5 FILE\n");
    return 2;
}
