#pragma once
// The installer package downloaded the way the application does it, with no
// window: for the download benchmark and the child process the download tests
// kill mid-transfer.

#include "download/context.hpp"
#include "state/download_progress.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qs::test {

struct HeadlessDownload {
    bool complete = false;
    std::vector<std::string> errors;  // the error events' payloads, as JSON text
};

// Downloads from `base_url` into `folder`, trusting `ca_file` as well (when
// not empty), and returns once the transfer and its verification are over.
// Throws CommandError when the download cannot start.
HeadlessDownload download_installer(const std::string& base_url, const std::filesystem::path& folder,
                                    const std::string& ca_file, std::shared_ptr<state::DownloadProgress> progress,
                                    const download::Tuning& tuning = {});

}  // namespace qs::test
