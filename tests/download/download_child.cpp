// A process that downloads the installer package into a folder and waits
// for the outcome; tests kill it mid-transfer to leave an interrupted
// transfer behind, as a closed window does.
//   download_child BASE_URL FOLDER CA_FILE

#include "support/headless_download.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_child BASE_URL FOLDER CA_FILE\n");
        return 2;
    }
    return qs::test::download_installer(argv[1], argv[2], argv[3], nullptr).complete ? 0 : 1;
}
