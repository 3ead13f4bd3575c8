#pragma once

// The body side of the HTTP bridge: bytes buffered per transfer, handed out as http_read_body
// chunks (byte-value arrays or dense base64 messages) or as a stream through the body's address
// (`body_url`), and the addresses themselves.
//
// Threads: functions marked "under mutex" are called with BridgeState::mutex held, from any
// thread; they never reply themselves but return an Answer to make once the lock is released.
// The stream returned by openBodyStream may be used from any thread (see BodyStream).

#include "bridge_state.h"
#include "http_bridge.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qir::http {

// A body stops being downloaded while this much of it waits to be read (room for the next dense
// chunk while one is being handed out).
inline constexpr std::size_t kMaxBuffered = 2 * HttpBridge::kDenseChunkSize;
// A stream waiting for bytes is woken once this many are there (or the body ends).
inline constexpr std::size_t kWakeBytes = 256 * 1024;

// Keeps the memory of body chunks in the heap for reuse (once per process).
void keepHeapForChunks();

// A reply to make once the lock is released. A body chunk is turned into JSON only then, so
// the large conversion never runs under the lock.
struct Answer {
  Reply reply;
  bool ok = false;
  nlohmann::json value;
  std::optional<std::string> chunk;
  bool dense = false;
  void operator()();
};

// The Content-Length of a head, when it is one plain decimal number.
std::optional<std::uint64_t> declaredLength(const HeaderList& headers);

// Under mutex, with t.pendingRead set: answers it when there is something to say (an empty
// Answer: wait for data).
Answer takeRead(BridgeState& state, Transfer& t);

// Under mutex, when the head is answered: gives the body an address when http_send asked for one
// and the bridge offers them. `self` is the transfer's registered pointer.
void offerRoute(BridgeState& state, Transfer& t, const std::shared_ptr<Transfer>& self);

// Under mutex: the address of a body that is released or read to its end can no longer be opened.
void dropRoute(BridgeState& state, Transfer& t);

// Under mutex, before an http_read_body: an address not opened is withdrawn (the page reads the
// chunks instead); a body a stream is reading, or gave bytes of, is not read twice. A body cut
// short under a stream still answers its error text. Returns the refusal, or "".
std::string withdrawRoute(BridgeState& state, Transfer& t);

// Under mutex: a waiting stream hears of new bytes once a good share of them is there (each
// wake-up costs the reader a trip through two threads), or at once of the end, a failure or a
// full buffer.
void wake(Transfer& t);

// Under mutex: a body paused for a full buffer resumes once there is room again.
void resumeIfRoom(BridgeState& state, Transfer& t, const std::shared_ptr<Transfer>& self);

// Under mutex: the registered pointer of a body (null once it left the registry).
std::shared_ptr<Transfer> registeredBody(BridgeState& state, Transfer& t);

// The body behind the token of a `body_url`, once (see HttpBridge::openBodyStream). Any thread;
// takes the mutex.
std::shared_ptr<BodyStream> openBodyStream(const std::shared_ptr<BridgeState>& state, std::string_view token);

}  // namespace qir::http
