/*
 * Turns an exit code into the fixed word that the result line carries.
 */
#include "unattended/exit_codes.hpp"

namespace qs::unattended {

std::string_view kind_name(ExitCode code) {
    // With no default, a compiler can warn when a new code lacks its word here.
    switch (code) {
        case ExitCode::Success: return "success";
        case ExitCode::Unexpected: return "unexpected";
        case ExitCode::Usage: return "usage";
        case ExitCode::NotSuperuser: return "not-superuser";
        case ExitCode::Busy: return "busy";
        case ExitCode::Preflight: return "preflight";
        case ExitCode::Download: return "download";
        case ExitCode::Verification: return "verification";
        case ExitCode::Installation: return "installation";
        case ExitCode::Extension: return "extension";
    }
    // Reached only by a number cast to ExitCode that matches no enumerator.
    return "unexpected";
}

}  // namespace qs::unattended
