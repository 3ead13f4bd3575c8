#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qir::http {

// ok=true: value is the command's JSON result; ok=false: value is a JSON string with the error text.
// May be called on any thread; the caller marshals it to its own thread.
using Reply = std::function<void(bool ok, nlohmann::json value)>;

struct HttpBridgeOptions {
  std::size_t workers = 4;
  // Extra CA bundle (PEM file) to trust besides the system store, for local test servers.
  // Verification of certificate and host name stays on in every case.
  std::string extraCaFile;
  // What one page may hold at once: requests opened and not sent, and requests sent whose body
  // has not been read to its end. Past a cap the command is refused with an error that says so.
  std::size_t maxOpenRequests = 256;
  std::size_t maxUnreadBodies = 256;
  // A body nobody reads for this long is released (a later read fails).
  std::chrono::milliseconds bodyIdleTimeout{60000};
  // A response that sends nothing for this long (head or body) ends with a timeout error.
  std::chrono::seconds stallTimeout{120};
  // The largest request body one request may carry (given whole or appended in parts), and the
  // most body bytes all opened, unsent requests may hold together.
  std::size_t maxRequestBodyBytes = 64 * 1024 * 1024;
  std::size_t maxOpenBodyBytes = 256 * 1024 * 1024;
  // Where bodies can be read as a plain stream of bytes, e.g. "qir://app/http-body/": a page that
  // sends with `body: "url"` gets `body_url` = this + a single-use token in the head. Empty: not
  // offered (the head has no `body_url`, the page reads with http_read_body).
  std::string bodyUrlBase = {};
};

// One response body read as a stream through its address (see `body_url`), by whoever serves that
// address. Every call may come from any thread. Dropping the last reference releases the body;
// a body the stream gave no byte of stays readable with http_read_body, and one cut short keeps its
// error for http_read_body to report.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Copies up to `max` bytes into `out`: the count (> 0); 0 when nothing is there yet (wakeUp is
  // called once more arrives) or the body has ended (atEnd()); -1 when the body was cut short
  // (transfer error, stall timeout, http_cancel_body, release, the bridge going away).
  virtual long long read(char* out, std::size_t max) = 0;
  // The body has ended and every byte of it was read.
  virtual bool atEnd() = 0;
  // The response's Content-Length, when it gave one for a body that has bytes.
  virtual std::optional<std::uint64_t> contentLength() = 0;
  // Called on some thread, never under a lock the reader may hold, after a read returned 0 and
  // a good share of bytes (not every few), the end or a failure are there. Setting nullptr waits
  // for a call under way.
  virtual void setWakeUp(std::function<void()> wakeUp) = 0;
};

// http_open / http_append_body / http_send / http_read_body / http_cancel / http_cancel_body on
// libcurl worker threads. http_send with `body: "url"` adds `body_url` to the head when the bridge
// offers addresses (HttpBridgeOptions::bodyUrlBase): the body can then be read once, as a stream,
// through openBodyStream with that address's token; a body whose address was never opened can
// still be read with http_read_body, which withdraws the address. A large request body may be given in parts:
// http_append_body adds base64 text at a stated offset to a request opened and not yet sent, so the page can encode the
// next part while the host decodes this one. Only URLs on the server origin over https or wss are allowed; every
// redirection hop is checked against the same rule.
class HttpBridge {
 public:
  explicit HttpBridge(std::string serverOrigin, std::size_t workers = 4);  // allows https and wss to that host:port
  HttpBridge(std::string serverOrigin, HttpBridgeOptions options);
  ~HttpBridge();  // cancels everything (pending replies get "Request canceled"), joins workers

  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // http_open, http_append_body, http_send, http_read_body, http_cancel, http_cancel_body
  static bool handles(std::string_view command);
  // Validates its own arguments; never blocks on the network. `reply` is called exactly once.
  void call(std::string_view command, const nlohmann::json& args, Reply reply);

  // The body behind the token of a `body_url`, once: null for an unknown token, one opened before,
  // withdrawn by http_read_body, or released (http_cancel_body, idle release).
  std::shared_ptr<BodyStream> openBodyStream(std::string_view token);

  // The most body bytes one http_read_body answers with: byte-value arrays cost about 16 bytes of
  // heap per body byte, base64 text less than 2, so dense reads take larger chunks and a body
  // needs fewer round trips through the window's channel.
  static constexpr std::size_t kChunkSize = 256 * 1024;
  static constexpr std::size_t kDenseChunkSize = 2 * 1024 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // the destructor stops the workers; open streams keep the registries
};

}  // namespace qir::http
