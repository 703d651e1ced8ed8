#include "platform/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace qs::platform {
void diag(std::string_view message) {
    std::string line = "[MINI-INSTALLER] ";
    line.append(message);
    line.push_back('\n');
    // One fwrite per line: stdio locks the stream for the whole call.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
}  // namespace qs::platform
