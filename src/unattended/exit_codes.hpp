#pragma once
// How a run of the unattended installer ends: one status per kind of
// failure, so a device-management tool can act on the cause without reading
// the text. The table is documented in docs/deploy.md and --help.

#include <string_view>

namespace qs::unattended {

enum class ExitCode : int {
    Success = 0,        // installed, or a dry run found nothing in the way
    Unexpected = 1,     // a fault of the installer itself
    Usage = 64,         // a bad option or managed-configuration value (sysexits' EX_USAGE)
    NotSuperuser = 65,  // run as an ordinary account
    Busy = 66,          // another unattended installation holds the lock
    Preflight = 67,     // this Mac cannot take the package as it stands (signature, space, product open, ...)
    Download = 68,      // a package could not be fetched or kept
    Verification = 69,  // a package did not match its published checksum, or changed after it did
    Installation = 70,  // the package installation failed; nothing or not everything was installed
    Extension = 71,     // the product was installed, the Premiere Pro extension was not
};

constexpr int status_of(ExitCode code) { return static_cast<int>(code); }

// "success", "unexpected", "usage", "not-superuser", "busy", "preflight",
// "download", "verification", "installation", "extension": the `kind` of the
// result line.
std::string_view kind_name(ExitCode code);

}  // namespace qs::unattended
