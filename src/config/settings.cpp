#include "config/settings.hpp"

#include "config/identity.hpp"
#include "build_settings.hpp"

#include <cstdlib>

namespace qs::config {
namespace {
// Test builds may be pointed at loopback servers without rebuilding; release
// builds never read these variables.
std::string test_override(const char* variable, const char* built_in) {
    if constexpr (build::test_build) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return built_in;
}
}  // namespace

Settings Settings::from_build() {
    return Settings{
        .storage_base_url = test_override("QS_TEST_STORAGE_BASE_URL", build::storage_base_url),
        .product_site = build::product_site,
        .company_site = build::company_site,
        .staging_site = build::staging_site,
        .extra_ca_file = build::test_build ? test_override("QS_TEST_EXTRA_CA_FILE", build::extra_ca_file) : "",
        .version = std::string(identity::version),
        .package_team_id = build::package_team_id,
    };
}
}  // namespace qs::config
