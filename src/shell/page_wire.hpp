#pragma once
// Every text the page channel puts on the wire besides the envelopes
// (bridge/bridge.hpp): the handler's name, the scripts the page is given and
// the reply a backend sends for a message it cannot read. A backend hands
// these to its web view as they stand and writes no JSON or script of its
// own. The page's side is page/src/bridge/; the contract is docs/bridge.md.

#include <string>
#include <string_view>

namespace qs::shell {

// The script message handler the page posts to
// (window.webkit.messageHandlers.quorel).
inline constexpr std::string_view kMessageHandler = "quorel";

// Run at document start, in the top frame of our own pages alone: gives
// that frame the token the dispatcher asks for.
std::string page_token_script(std::string_view token);

// Hands one batch of events (JSON text, as EventBatcher::take_batch makes
// it) to the page's receiver.
std::string event_delivery_script(std::string_view batch_json);

// Test builds: the body of an async function that resolves once the page's
// next full frame has been rendered.
std::string_view next_frame_script();

// The reply to a call that is not JSON text: a raw object posted instead of
// text, or text that does not parse.
std::string not_json_text_reply();

}  // namespace qs::shell
