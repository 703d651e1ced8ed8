// A proxy's or a storage URL's credentials never reach a message: the
// address as libcurl's parser reads it, in whatever odd form it was set.

#include "platform/http_client.hpp"
#include "platform/url.hpp"

#include "support/env_var.hpp"
#include "support/http_receiver.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qs::test {
namespace {

using platform::UrlShown;

// None of the variables a proxy is chosen by, for the life of the result;
// the first is https_proxy.
std::vector<std::unique_ptr<EnvVar>> no_proxy_variables() {
    std::vector<std::unique_ptr<EnvVar>> env;
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.push_back(std::make_unique<EnvVar>(n, std::nullopt));
    return env;
}

bool holds_credentials(const std::string& text) {
    return text.find("qsuser") != std::string::npos || text.find("s3cret") != std::string::npos;
}

TEST(ProxyRedaction, UrlsLoseTheirCredentialsWhateverTheirForm) {
    const std::string unparseable(platform::unparseable_url);
    struct Case {
        const char* url;
        std::string origin;
        std::string whole;
        std::string host;
    };
    const Case cases[] = {
        // Ordinary forms keep what they showed.
        {"http://p:3128", "http://p:3128", "http://p:3128", "p"},
        {"p:3128", "http://p:3128", "p:3128", "p"},
        {"HTTP://Proxy:1", "http://Proxy:1", "HTTP://Proxy:1", "Proxy"},
        {"https://storage.example/Version+Files/v.txt", "https://storage.example",
         "https://storage.example/Version+Files/v.txt", "storage.example"},
        {"http://qsuser:s3cret@p:3128/", "http://p:3128", "http://p:3128/", "p"},
        // Odd ones.
        {"http://qsuser:s3cret@h:1/x://y", "http://h:1", "http://h:1/x://y", "h"},
        {"qsuser:s3cret@h:1/x://y", "http://h:1", "http://h:1/x://y", "h"},
        {"socks5h://qsuser:s3cret@[::1]:1080", "socks5h://[::1]:1080", "socks5h://[::1]:1080/", "[::1]"},
        {"https://qsuser:s3cret%40x@storage.example/a.pkg?v=1", "https://storage.example",
         "https://storage.example/a.pkg?v=1", "storage.example"},
        {"http://qsuser;auth=NTLM:s3cret@p:8080", "http://p:8080", "http://p:8080/", "p"},
        {"http://:s3cret@h", "http://h", "http://h/", "h"},
        {"qsuser@h", "http://h", "http://h/", "h"},
        // No URL at all: nothing of it is shown.
        {"qsuser:s3://cret@h", unparseable, unparseable, unparseable},
        {"http://qsuser:s3cret@h:99999", unparseable, unparseable, unparseable},
        {"http://qsuser:s3 cret@h", unparseable, unparseable, unparseable},
        {"http://qsuser:s3cret@", unparseable, unparseable, unparseable},
        {"", unparseable, unparseable, unparseable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::redacted_url(c.url, UrlShown::origin), c.origin);
        EXPECT_EQ(platform::redacted_url(c.url), c.whole);
        EXPECT_EQ(platform::redacted_url(c.url, UrlShown::host), c.host);
    }
}

// Real requests through proxies that are not there (port 1 of the loopback
// address), so libcurl fails and says why in its own words.
TEST(ProxyRedaction, FailuresThroughAProxyNameItWithoutItsCredentials) {
    const auto env = no_proxy_variables();
    struct Case {
        const char* proxy;
        std::string message;  // how the failure's text begins
    };
    const std::string unparseable(platform::unparseable_url);
    const Case cases[] = {
        {"http://qsuser:s3cret@127.0.0.1:1", "could not reach the proxy http://127.0.0.1:1: Failed to connect"},
        {"http://qsuser:s3cret@127.0.0.1:1/x://y", "could not reach the proxy http://127.0.0.1:1: Failed to connect"},
        {"qsuser:s3cret@127.0.0.1:1/x://y", "could not reach the proxy http://127.0.0.1:1: Failed to connect"},
        {"socks5h://qsuser:s3cret@127.0.0.1:1", "could not reach the proxy socks5h://127.0.0.1:1: Failed to connect"},
        // libcurl quotes an address it cannot use.
        {"bogus://qsuser:s3cret@127.0.0.1:1",
         "could not reach the proxy bogus://127.0.0.1:1: Unsupported proxy scheme for 'bogus://127.0.0.1:1'"},
        {"qsuser:s3://cret@127.0.0.1:1",
         "could not reach the proxy " + unparseable + ": Unsupported proxy syntax in '" + unparseable + "'"},
        {"http://qsuser:s3cret@127.0.0.1:99999",
         "could not reach the proxy " + unparseable + ": Unsupported proxy syntax in '" + unparseable + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        env[0]->set(std::string(c.proxy));
        try {
            platform::http::fetch_text("https://127.0.0.1:1/x", {});
            ADD_FAILURE() << "no proxy listens there";
        } catch (const platform::http::Failure& failure) {
            const std::string text = failure.what();
            EXPECT_TRUE(text.starts_with(c.message)) << text;
            EXPECT_FALSE(holds_credentials(text)) << text;
        }
    }
}

TEST(ProxyRedaction, AStorageUrlInAFailureLosesItsCredentials) {
    const auto env = no_proxy_variables();
    TempDir dir;
    const TlsIdentity tls = make_loopback_tls_identity(dir.path());
    HttpReceiver receiver(Reply{.body = "0123456789", .content_type = "text/plain"}, tls);
    const std::string path = "127.0.0.1:" + std::to_string(receiver.port()) + "/Version+Files/v.txt";
    platform::http::Options options;
    options.extra_ca_file = tls.ca_file.string();
    for (const std::string& url : {"https://" + path, "https://qsuser:s3cret@" + path}) {
        SCOPED_TRACE(url);
        try {
            platform::http::fetch_text(url, options, 4);
            ADD_FAILURE() << "the body is longer than asked";
        } catch (const platform::http::Failure& failure) {
            EXPECT_EQ(std::string(failure.what()), "response body from https://" + path + " is larger than 4 bytes");
        }
    }
}

}  // namespace
}  // namespace qs::test
