#pragma once
// The "About You" answer, recorded with the installer's version and the time
// in the user's own support folder. Best effort: never fails its caller.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qs::install {

// home/Library/Application Support/Quorel/Quorel Studio, or that relative
// path when there is no home folder.
std::filesystem::path questionnaire_folder();

// {"installer_version":…,"persona":…,"timestamp":…}, compact; the time in
// whole seconds since 1970 (0 before that).
std::string questionnaire_json(const std::string& version, const std::string& persona,
                               std::chrono::system_clock::time_point now);

// Does nothing without a persona. Writes a fresh file and renames it over
// "questionnaire.json", so a failed write never leaves a cut record in
// place of a good one. Failures are ignored.
void record_questionnaire(const std::string& version, const std::optional<std::string>& persona);

}  // namespace qs::install
