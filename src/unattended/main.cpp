#include "unattended/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Standard output is the run's own: the core's diagnostic lines, which
    // it writes there, go to standard error instead.
    std::FILE* out = stdout;
    const int own = ::dup(STDOUT_FILENO);
    if (own >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        if (std::FILE* reopened = ::fdopen(own, "w")) out = reopened;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = static_cast<int>(qs::unattended::run(arguments, out, stderr));
    std::fflush(nullptr);
    // Threads may still run (a transfer the run no longer needs): they end
    // with the process, before any static destructor could run under them.
    std::_Exit(status);
}
