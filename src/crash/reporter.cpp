/*
 * Turns a report level into its lower-case word; a value outside the enum falls back to "error".
 */
#include "crash/reporter.hpp"

namespace qs::crash {
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Debug: return "debug";
        case Level::Info: return "info";
        case Level::Warning: return "warning";
        case Level::Error: return "error";
        case Level::Fatal: return "fatal";
    }
    return "error";
}
}  // namespace qs::crash
