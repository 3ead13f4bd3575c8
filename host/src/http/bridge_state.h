#pragma once

// What the three parts of the HTTP bridge share: the command front (http_bridge.cpp), the
// transfer engine (transfer_engine.h) and the body streams (body_stream.h).
//
// Threads: one mutex, BridgeState::mutex, guards the registries below and every Transfer field
// marked "state". Fields marked "worker" are touched only on the worker thread the transfer was
// given to. Replies are never made under the mutex: code that decides an answer under the lock
// returns it (see Answer in body_stream.h) and makes it once the lock is released.

#include "curl_handles.h"
#include "http_bridge.h"
#include "http_request.h"
#include "url_scope.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace qir::http {

inline constexpr const char* kCanceled = "Request canceled";

struct Worker;

// One request from http_send until its body is read to the end or released.
struct Transfer {
  std::uint64_t requestId = 0;
  Worker* worker = nullptr;  // set once by http_send; used only while the bridge is not stopped
  RequestSpec spec;          // worker: method and body change on some redirections

  // worker
  CurlEasy easy;
  CurlSlist headerList;
  bool active = false;
  std::string hopUrl;
  long redirectsFollowed = 0;
  long status = 0;
  std::string reason;
  HeaderList responseHeaders;
  bool hasLocation = false;
  bool hopIsRedirect = false;
  bool headSeen = false;

  // state
  Reply sendReply;  // until the head is answered
  bool headDelivered = false;
  bool canceled = false;
  std::uint64_t bodyId = 0;
  std::deque<std::string> chunks;
  std::size_t buffered = 0;
  bool paused = false;
  bool ended = false;
  std::optional<std::string> bodyError;
  Reply pendingRead;
  bool pendingDense = false;                          // the pending read asked for base64 chunks
  std::chrono::steady_clock::time_point lastTouched;  // head delivered or last read

  // The body's address (`body_url`): asked for by http_send, offered with the head, opened once
  // as a stream, closed when that stream goes.
  enum class Route { None, Offered, Open, Closed };
  bool wantsUrl = false;
  Route route = Route::None;
  std::string token;
  std::size_t streamTaken = 0;  // bytes the stream handed out
  std::optional<std::uint64_t> contentLength;
  std::function<void()> wakeUp;  // the stream's, called under the mutex
  bool wakeWanted = false;       // the stream found nothing to read and waits
};

// A request opened by http_open and not sent yet.
struct PendingRequest {
  RequestSpec spec;
};

// The registries of one bridge. Held by the bridge and by every body stream it opened, so a stream
// that outlives the bridge finds `stopped` set and only fails its reads.
struct BridgeState {
  BridgeState(std::string origin, HttpBridgeOptions opts) : scope(std::move(origin)), options(std::move(opts)) {}

  const UrlScope scope;
  const HttpBridgeOptions options;

  std::mutex mutex;
  // Everything below: under mutex.
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, PendingRequest> opened;
  std::size_t openedBodyBytes = 0;         // request bodies held by `opened`
  std::set<std::uint64_t> canceledUnsent;  // the latest few, so a late send hears "Request canceled"
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> inflight;  // sent, head not answered
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> bodies;
  std::unordered_map<std::string, std::shared_ptr<Transfer>> routes;  // offered addresses by token
  bool stopped = false;  // the bridge is going away: no more work is posted to the workers
};

}  // namespace qir::http
