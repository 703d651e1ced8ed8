#pragma once
// The page's one message channel: checks where a message comes from, then
// runs the operation if the page is allowed it (see docs/bridge.md). Runs on
// the UI thread; a reply may come from any thread.

#include "bridge/bridge.hpp"
#include "shell/event_batcher.hpp"
#include "shell/page_host.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qs {

class PageDispatcher {
public:
    // Called exactly once with the envelope text.
    using Reply = std::function<void(std::string envelope)>;

    // `page_token` is the secret only the top frame of our page is given;
    // a call without it came from some other frame.
    PageDispatcher(Bridge& bridge, EventBatcher& events, PageHost& host, std::string page_token)
        : bridge_(bridge), events_(events), host_(host), page_token_(std::move(page_token)) {}

    // `sender_uri` is the address of the main frame's document when the
    // message arrived; `text` is what the page posted, with its length.
    void handle(std::string_view sender_uri, std::string_view text, const Reply& reply);

private:
    bool from_top_frame(const Json& message) const;


    Bridge& bridge_;
    EventBatcher& events_;
    PageHost& host_;
    std::string page_token_;
};

// A fresh random token for one run (hex text).
std::string make_page_token();

}  // namespace qs
