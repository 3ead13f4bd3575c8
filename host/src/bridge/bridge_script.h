#pragma once

#include <string>
#include <string_view>

namespace qir::state {
class StateStore;
}

namespace qir::bridge {

// Name under which the host object is registered on the web channel.
inline constexpr const char* kChannelObjectName = "qirHost";

// What the page may know before its first command is answered, so its first render needs no round
// trip. Only flags: no stored value (the session token, the account key) ever reaches the script.
struct StartFacts {
  bool sessionStored = false;  // the state file holds a session token entry
};

// Read from the state file as it is now, without unsealing any value. A file that cannot be read
// holds no session (the page's own reads then find none either).
StartFacts readStartFacts(state::StateStore& store);

// The script placed into the main frame at document creation: Qt's qwebchannel.js followed by the
// glue that defines window.qirHost = { invoke(command, args) -> Promise, listen(event, handler) ->
// removal, sessionStored }. Calls made before the channel is up are queued. The per-run key is
// attached to every message and stays in the closure. listen() hears the host's events (HostChannel::
// hostEvent), e.g. "download_end".
std::string buildBridgeScript(std::string_view qwebchannelJs, std::string_view key, const StartFacts& facts = {});

}  // namespace qir::bridge
