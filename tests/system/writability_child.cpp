// Runs the writability test in a process of its own, so a test can give it
// other rights than its own: `writability_child [--as-nobody] PATH` prints
// "ok" or the message the page would show. With --as-nobody it first drops
// to the unprivileged user 65534 (exit 3 when it cannot).

#include "bridge/command_error.hpp"
#include "system/content_location.hpp"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    int at = 1;
    if (argc > at && std::string(argv[at]) == "--as-nobody") {
        ++at;
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            std::perror("dropping privileges");
            return 3;
        }
    }
    if (argc != at + 1) {
        std::fprintf(stderr, "usage: writability_child [--as-nobody] PATH\n");
        return 2;
    }
    try {
        qs::system::check_content_location_writable(argv[at]);
        std::printf("ok");
    } catch (const qs::bridge::CommandMessage& e) {
        std::printf("%s", e.what());
    }
    return 0;
}
