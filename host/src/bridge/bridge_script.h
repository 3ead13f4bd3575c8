#pragma once

#include <string>
#include <string_view>

namespace qir::bridge {

// Name under which the host object is registered on the web channel.
inline constexpr const char* kChannelObjectName = "qirHost";

// The script placed into the main frame at document creation: Qt's qwebchannel.js followed by the
// glue that defines window.qirHost.invoke(command, args) -> Promise. Calls made before the channel
// is up are queued. The per-run key is attached to every message and stays in the closure.
std::string buildBridgeScript(std::string_view qwebchannelJs, std::string_view key);

}  // namespace qir::bridge
