#include "http_bridge.h"

namespace qir::http {

struct HttpBridge::Impl {};

HttpBridge::HttpBridge(std::string serverOrigin, std::size_t workers)
    : HttpBridge(std::move(serverOrigin), HttpBridgeOptions{workers, {}}) {}
HttpBridge::HttpBridge(std::string, HttpBridgeOptions) : impl_(std::make_unique<Impl>()) {}
HttpBridge::~HttpBridge() = default;

bool HttpBridge::handles(std::string_view command) {
    return command == "http_open" || command == "http_send" || command == "http_read_body" ||
           command == "http_cancel" || command == "http_cancel_body";
}

void HttpBridge::call(std::string_view command, const nlohmann::json&, Reply reply) {
    reply(false, "command `" + std::string(command) + "` is not available yet");
}

}  // namespace qir::http
