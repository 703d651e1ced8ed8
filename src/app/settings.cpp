/*
 * Builds the settings from the build's constants; the extra CA file is passed on only in test
 * builds and is otherwise empty.
 */
#include "app/settings.hpp"

#include "app/identity.hpp"
#include "build_settings.hpp"

namespace qs {
Settings Settings::from_build() {
    return Settings{
        .storage_base_url = build::storage_base_url,
        .product_site = build::product_site,
        .company_site = build::company_site,
        .staging_site = build::staging_site,
        .extra_ca_file = build::test_build ? build::extra_ca_file : "",
        .version = std::string(identity::version),
    };
}
}  // namespace qs
