#include "body_stream.h"

#include "base64.h"
#include "transfer_engine.h"

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace qir::http {
namespace {

using json = nlohmann::json;

// A body message as the interface reads it: the bytes, then the flag 0.
json chunkMessage(const std::string& bytes) {
  json message(json::value_t::array);
  auto& array = message.get_ref<json::array_t&>();
  array.reserve(bytes.size() + 1);
  for (const char c : bytes) array.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(c)));
  array.emplace_back(static_cast<std::uint64_t>(0));
  return message;
}

// The dense body message: the bytes as one base64 text, and whether the body has ended.
json denseMessage(const std::string& bytes, bool end) {
  json message(json::value_t::object);
  message["data_base64"] = base64Encode(bytes);  // moved in, not copied as an initializer list would
  message["end"] = end;
  return message;
}

// A token of 128 bits from the system's random source, as 32 hexadecimal digits; empty when the
// source fails (the address is then not offered).
std::string randomToken() {
  unsigned char raw[16];
  std::size_t filled = 0;
  while (filled < sizeof raw) {
    const ssize_t n = getrandom(raw + filled, sizeof raw - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof raw);
  for (const unsigned char b : raw) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// A body read through its address. Holds the bridge's state (not the bridge): a stream that
// outlives the bridge only fails its reads.
class RouteStream final : public BodyStream {
 public:
  RouteStream(std::shared_ptr<BridgeState> state, std::shared_ptr<Transfer> t)
      : state_(std::move(state)), t_(std::move(t)) {}

  ~RouteStream() override;
  long long read(char* out, std::size_t max) override;
  bool atEnd() override;
  std::optional<std::uint64_t> contentLength() override;
  void setWakeUp(std::function<void()> wakeUp) override;

 private:
  std::shared_ptr<BridgeState> state_;
  std::shared_ptr<Transfer> t_;
};

RouteStream::~RouteStream() {
  BridgeState& state = *state_;
  Transfer& t = *t_;
  std::lock_guard lock(state.mutex);
  t.wakeUp = nullptr;
  t.wakeWanted = false;
  t.route = Transfer::Route::Closed;
  auto it = state.bodies.find(t.bodyId);
  if (it == state.bodies.end() || it->second != t_) return;  // read to its end, or released
  // Not a byte handed out: the page may still read the body itself. Cut short: its error stays
  // for http_read_body to report. Otherwise the rest is of no use to anyone.
  if (t.streamTaken == 0) return;
  if (t.ended && t.bodyError) {
    t.chunks.clear();
    t.buffered = 0;
    return;
  }
  state.bodies.erase(it);
  t.canceled = true;
  t.chunks.clear();
  t.buffered = 0;
  if (!state.stopped) t.worker->post(Op::Cancel, t_);
}

long long RouteStream::read(char* out, std::size_t max) {
  BridgeState& state = *state_;
  Transfer& t = *t_;
  std::lock_guard lock(state.mutex);
  if (t.canceled) return -1;
  t.lastTouched = std::chrono::steady_clock::now();
  std::size_t copied = 0;
  while (copied < max && !t.chunks.empty()) {
    std::string& front = t.chunks.front();
    const std::size_t take = std::min(front.size(), max - copied);
    std::memcpy(out + copied, front.data(), take);
    copied += take;
    if (take == front.size()) {
      t.chunks.pop_front();
    } else {
      front.erase(0, take);
    }
  }
  if (copied > 0) {
    t.buffered -= copied;
    t.streamTaken += copied;
    resumeIfRoom(state, t, t_);
    return static_cast<long long>(copied);
  }
  if (!t.ended) {
    t.wakeWanted = true;
    return 0;
  }
  if (t.bodyError) {
    t.route = Transfer::Route::Closed;  // done: http_read_body may now report the error
    return -1;
  }
  // Read to its end: nothing more to hold.
  if (auto it = state.bodies.find(t.bodyId); it != state.bodies.end() && it->second == t_) state.bodies.erase(it);
  return 0;
}

bool RouteStream::atEnd() {
  std::lock_guard lock(state_->mutex);
  return t_->ended && !t_->bodyError && !t_->canceled && t_->chunks.empty();
}

std::optional<std::uint64_t> RouteStream::contentLength() {
  std::lock_guard lock(state_->mutex);
  return t_->contentLength;
}

void RouteStream::setWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(state_->mutex);
  t_->wakeUp = std::move(wakeUp);
  if (!t_->wakeUp) t_->wakeWanted = false;
}

}  // namespace

// Every body chunk becomes a JSON array of numbers (about 16 bytes of heap per body byte, 4 MiB
// per chunk). With glibc's default thresholds that memory is mapped or trimmed back to the
// system after each chunk and faulted in again for the next, which made downloads six to eight
// times slower. Keeping it in the heap for reuse fixes that; measured peak RSS did not change.
void keepHeapForChunks() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 32 << 20);
  });
}

void Answer::operator()() {
  if (!reply) return;
  if (chunk) value = dense ? denseMessage(*chunk, false) : chunkMessage(*chunk);
  reply(ok, std::move(value));
}

std::optional<std::uint64_t> declaredLength(const HeaderList& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const std::uint64_t v = std::stoull(value);
    if (length && *length != v) return std::nullopt;
    length = v;
  }
  return length;
}

Answer takeRead(BridgeState& state, Transfer& t) {
  if (!t.chunks.empty()) {
    const std::size_t limit = t.pendingDense ? HttpBridge::kDenseChunkSize : HttpBridge::kChunkSize;
    std::string bytes;
    if (t.chunks.front().size() >= limit) {
      bytes = t.chunks.front().substr(0, limit);
      t.chunks.front().erase(0, limit);
      if (t.chunks.front().empty()) t.chunks.pop_front();
    } else {
      bytes.reserve(std::min(t.buffered, limit));
      while (!t.chunks.empty() && bytes.size() < limit) {
        std::string& front = t.chunks.front();
        const std::size_t take = std::min(front.size(), limit - bytes.size());
        bytes.append(front, 0, take);
        if (take == front.size()) {
          t.chunks.pop_front();
        } else {
          front.erase(0, take);
        }
      }
    }
    t.buffered -= bytes.size();
    resumeIfRoom(state, t, registeredBody(state, t));
    return Answer{std::move(t.pendingRead), true, nullptr, std::move(bytes), t.pendingDense};
  }
  if (t.ended) {
    state.bodies.erase(t.bodyId);
    dropRoute(state, t);
    if (t.bodyError) return Answer{std::move(t.pendingRead), false, *t.bodyError, {}};
    if (t.pendingDense) return Answer{std::move(t.pendingRead), true, denseMessage({}, true), {}};
    return Answer{std::move(t.pendingRead), true, json::array({1}), {}};
  }
  return Answer{};  // wait for data
}

void offerRoute(BridgeState& state, Transfer& t, const std::shared_ptr<Transfer>& self) {
  if (!t.wantsUrl || state.options.bodyUrlBase.empty()) return;
  t.token = randomToken();
  if (!t.token.empty() && state.routes.emplace(t.token, self).second) t.route = Transfer::Route::Offered;
}

void dropRoute(BridgeState& state, Transfer& t) {
  if (t.route == Transfer::Route::Offered) {
    state.routes.erase(t.token);
    t.route = Transfer::Route::None;
  }
}

std::string withdrawRoute(BridgeState& state, Transfer& t) {
  switch (t.route) {
    case Transfer::Route::None:
      return {};
    case Transfer::Route::Offered:
      dropRoute(state, t);
      return {};
    case Transfer::Route::Open:
      return "body " + std::to_string(t.bodyId) + " is being read through its address";
    case Transfer::Route::Closed:
      if (t.streamTaken == 0 || (t.ended && t.bodyError)) return {};
      return "body " + std::to_string(t.bodyId) + " was read through its address";
  }
  return {};
}

void wake(Transfer& t) {
  if (!t.wakeWanted || !t.wakeUp) return;
  if (!t.ended && !t.canceled && !t.paused && t.buffered < kWakeBytes) return;
  t.wakeWanted = false;
  t.wakeUp();
}

void resumeIfRoom(BridgeState& state, Transfer& t, const std::shared_ptr<Transfer>& self) {
  if (t.paused && t.buffered < kMaxBuffered && !t.ended && !state.stopped && self) {
    t.paused = false;
    t.worker->post(Op::Resume, self);
  }
}

std::shared_ptr<Transfer> registeredBody(BridgeState& state, Transfer& t) {
  auto it = state.bodies.find(t.bodyId);
  return it != state.bodies.end() ? it->second : nullptr;
}

std::shared_ptr<BodyStream> openBodyStream(const std::shared_ptr<BridgeState>& state, std::string_view token) {
  std::lock_guard lock(state->mutex);
  if (state->stopped) return nullptr;
  auto it = state->routes.find(std::string(token));
  if (it == state->routes.end()) return nullptr;
  auto t = std::move(it->second);
  state->routes.erase(it);
  if (t->route != Transfer::Route::Offered || t->canceled) return nullptr;
  t->route = Transfer::Route::Open;
  t->lastTouched = std::chrono::steady_clock::now();
  return std::make_shared<RouteStream>(state, std::move(t));
}

}  // namespace qir::http
