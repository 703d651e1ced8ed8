#pragma once
// One unattended run, from its arguments to its exit status: the settings
// (command line over managed configuration), the superuser check, the lock,
// the download and its verification, the checks before installation, the
// extension, the package installation run directly as the superuser, and
// the receipt.

#include "unattended/exit_codes.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace qs::unattended {

// `arguments` are those after the program's name. The progress and the
// result go to `out`, a failure's text to `err` as well. A proxy named by
// the settings is put in the environment, which only a process with no
// other thread yet may change, so this is called first thing in main().
ExitCode run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace qs::unattended
