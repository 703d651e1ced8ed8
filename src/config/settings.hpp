#pragma once
// Run-time view of the build-time settings. Tests build their own.

#include <string>

namespace qs::config {

struct Settings {
    std::string storage_base_url;  // https://host[:port], no trailing slash
    std::string product_site;      // host names, used in links and the CSP
    std::string company_site;
    std::string staging_site;
    std::string extra_ca_file;  // test builds only; empty otherwise
    std::string version;        // the installer's own version
    // The Developer ID team the installer package must be signed by; empty:
    // the signature is not checked.
    std::string package_team_id;

    static Settings from_build();
};

}  // namespace qs::config
