// Drives HttpBridge the way the interface does, for bench/http. Prints
// "<body bytes> <seconds> <serialised bytes> <reads>".
//
// Usage: qir_http_bench_driver ORIGIN CA_FILE URL MODE [UPLOAD_BYTES]
//   MODE 0 / array          download, chunks as lists of byte values
//        1 / array+json     the same, each chunk also serialised as the window's bridge carries it
//        base64+json        download with encoding "base64", each chunk serialised
//        upload-array       UPLOAD_BYTES sent as `data` (the arguments' JSON text parsed first, as
//                           the window's bridge does), the answer read densely
//        upload-base64      the same with `data_base64`
#include "http/base64.h"
#include "http/http_bridge.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>

namespace {

using nlohmann::json;

struct Outcome {
  bool ok;
  json value;
};

Outcome call(qir::http::HttpBridge& bridge, std::string_view command, const json& args) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  bridge.call(command, args, [&promise](bool ok, json value) { promise.set_value({ok, std::move(value)}); });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ORIGIN CA_FILE URL MODE [UPLOAD_BYTES]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[4];
  const bool upload = mode.rfind("upload-", 0) == 0;
  const bool dense = mode == "base64+json" || upload;
  const bool serialise = mode == "1" || mode == "array+json" || mode == "base64+json";
  qir::http::HttpBridge bridge(argv[1], qir::http::HttpBridgeOptions{2, argv[2]});

  json request = {{"method", upload ? "POST" : "GET"},
                  {"url", argv[3]},
                  {"headers", json::array()},
                  {"data", nullptr},
                  {"max_redirections", 4},
                  {"connect_timeout_ms", 8000}};
  std::string argsText;
  if (upload) {
    const std::size_t size = argc > 5 ? std::stoull(argv[5]) : 20 * 1024 * 1024;
    std::string bytes(size, '\0');
    std::mt19937_64 random(7);
    for (auto& b : bytes) b = static_cast<char>(random());
    if (mode == "upload-array") {
      request["data"] = json(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } else {
      request.erase("data");
      request["data_base64"] = qir::http::base64Encode(bytes);
    }
    argsText = json{{"request", request}}.dump();  // what the page hands the window's bridge
  }

  const auto start = std::chrono::steady_clock::now();
  json args = upload ? json::parse(argsText) : json{{"request", request}};
  const auto opened = call(bridge, "http_open", args);
  args = json();
  const auto sent = opened.ok ? call(bridge, "http_send", {{"id", opened.value}}) : opened;
  if (!sent.ok) {
    std::fprintf(stderr, "%s\n", sent.value.dump().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  std::size_t serialised = upload ? argsText.size() : 0;
  std::size_t reads = 0;
  json readArgs = {{"id", sent.value["body_id"]}};
  if (dense) readArgs["encoding"] = "base64";
  for (;;) {
    ++reads;
    const auto read = call(bridge, "http_read_body", readArgs);
    if (!read.ok) {
      std::fprintf(stderr, "%s\n", read.value.dump().c_str());
      return 1;
    }
    if (serialise) serialised += read.value.dump().size();  // what the window's bridge would carry
    if (dense) {
      if (read.value["end"] == true) break;
      const auto& text = read.value["data_base64"].get_ref<const std::string&>();
      bytes += text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0);
    } else {
      if (read.value.size() == 1 && read.value[0] == 1) break;
      bytes += read.value.size() - 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.6f %zu %zu\n", bytes, seconds, serialised, reads);
  return 0;
}
