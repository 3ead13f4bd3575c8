// Downloads one URL through HttpBridge the way the interface does (open, send, read chunks to
// the end flag) and prints "<body bytes> <seconds> <serialised bytes> <reads>" for bench/http.
// Usage: qir_http_bench_driver ORIGIN CA_FILE URL [serialise: 0|1]
#include "http/http_bridge.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace {

struct Outcome {
  bool ok;
  nlohmann::json value;
};

Outcome call(qir::http::HttpBridge& bridge, std::string_view command, const nlohmann::json& args) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  bridge.call(command, args, [&promise](bool ok, nlohmann::json value) { promise.set_value({ok, std::move(value)}); });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ORIGIN CA_FILE URL [serialise]\n", argv[0]);
    return 2;
  }
  const bool serialise = argc > 4 && std::string(argv[4]) == "1";
  qir::http::HttpBridge bridge(argv[1], qir::http::HttpBridgeOptions{2, argv[2]});
  const auto start = std::chrono::steady_clock::now();

  nlohmann::json request = {{"method", "GET"}, {"url", argv[3]},        {"headers", nlohmann::json::array()},
                            {"data", nullptr}, {"max_redirections", 4}, {"connect_timeout_ms", 8000}};
  const auto opened = call(bridge, "http_open", {{"request", request}});
  const auto sent = opened.ok ? call(bridge, "http_send", {{"id", opened.value}}) : opened;
  if (!sent.ok) {
    std::fprintf(stderr, "%s\n", sent.value.dump().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  std::size_t serialised = 0;
  std::size_t reads = 0;
  for (;;) {
    ++reads;
    const auto read = call(bridge, "http_read_body", {{"id", sent.value["body_id"]}});
    if (!read.ok) {
      std::fprintf(stderr, "%s\n", read.value.dump().c_str());
      return 1;
    }
    if (serialise) serialised += read.value.dump().size();  // what the window's bridge would carry
    if (read.value.size() == 1 && read.value[0] == 1) break;
    bytes += read.value.size() - 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.6f %zu %zu\n", bytes, seconds, serialised, reads);
  return 0;
}
