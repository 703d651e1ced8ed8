#include "shell/gzip.hpp"
#include "shell/page_bundle.hpp"
#include "shell/page_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

// The bundle the executable carries: built from the page at build time.
TEST(EmbeddedBundle, HoldsTheWholePageEachFileIntactWithAKnownType) {
    const auto files = shell::embedded_page_bundle();
    bool entry = false;
    bool script = false;
    bool style = false;
    for (const auto& file : files) {
        SCOPED_TRACE(std::string(file.path));
        EXPECT_EQ(shell::gzip_decompress(file.gzip).size(), file.size);
        EXPECT_NE(shell::mime_type_for(file.path), "application/octet-stream");
        entry = entry || file.path == "index.html";
        script = script || file.path.ends_with(".js");
        style = style || file.path.ends_with(".css");
    }
    EXPECT_TRUE(entry && script && style);

    // The entry is served under the page's own address.
    config::Settings settings;
    const shell::PageServer server(files, shell::content_security_policy(settings));
    const shell::PageResponse index = server.serve("quorel://app/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
}

}  // namespace
}  // namespace qs
