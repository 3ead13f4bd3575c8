#include "http_bridge.h"

#include "base64.h"
#include "curl_handles.h"
#include "http_request.h"
#include "response_head.h"
#include "url_scope.h"

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qir::http {
namespace {

using json = nlohmann::json;

constexpr const char* kCanceled = "Request canceled";
// How many requests canceled before they were sent are remembered for a late http_send.
constexpr std::size_t kRememberedCancels = 1024;
// A body stops being downloaded while this much of it waits to be read (room for the next dense
// chunk while one is being handed out).
constexpr std::size_t kMaxBuffered = 2 * HttpBridge::kDenseChunkSize;
// A stream waiting for bytes is woken once this many are there (or the body ends).
constexpr std::size_t kWakeBytes = 256 * 1024;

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

std::string sendError(const std::string& url) { return "error sending request for url (" + url + ")"; }

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Worker;

// One request from http_send until its body is read to the end or released. Fields marked
// "worker" are touched only on the transfer's worker thread; the rest under Impl::mutex.
struct Transfer {
  std::uint64_t requestId = 0;
  Worker* worker = nullptr;
  RequestSpec spec;  // worker: method and body change on some redirections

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

  // Impl::mutex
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

enum class Op { Start, Resume, Cancel };

struct Worker {
  CurlMulti multi;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::pair<Op, std::shared_ptr<Transfer>>> queue;
  bool stop = false;
  std::chrono::steady_clock::time_point lastSweep;  // worker thread only

  void post(Op op, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      queue.emplace_back(op, std::move(t));
    }
    curl_multi_wakeup(multi.get());
  }
};

struct PendingRequest {
  RequestSpec spec;
};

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

// A reply to make once the lock is released. A body chunk is turned into JSON only then, so
// the large conversion never runs under the lock.
struct Answer {
  Reply reply;
  bool ok = false;
  json value;
  std::optional<std::string> chunk;
  bool dense = false;
  void operator()() {
    if (!reply) return;
    if (chunk) value = dense ? denseMessage(*chunk, false) : chunkMessage(*chunk);
    reply(ok, std::move(value));
  }
};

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

// The Content-Length of a head, when it is one plain decimal number.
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

}  // namespace

struct HttpBridge::Impl {
  UrlScope scope;
  HttpBridgeOptions options;

  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::unordered_map<std::uint64_t, PendingRequest> opened;
  std::size_t openedBodyBytes = 0;         // request bodies held by `opened`
  std::set<std::uint64_t> canceledUnsent;  // the latest few, so a late send hears "Request canceled"
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> inflight;  // sent, head not answered
  std::unordered_map<std::uint64_t, std::shared_ptr<Transfer>> bodies;
  std::unordered_map<std::string, std::shared_ptr<Transfer>> routes;  // offered addresses by token
  bool stopped = false;
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<std::size_t> nextWorker{0};

  Impl(std::string origin, HttpBridgeOptions opts) : scope(std::move(origin)), options(std::move(opts)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    keepHeapForChunks();
    const std::size_t count = std::max<std::size_t>(1, options.workers);
    for (std::size_t i = 0; i < count; ++i) {
      auto w = std::make_unique<Worker>();
      w->multi.reset(curl_multi_init());
      Worker* raw = w.get();
      w->thread = std::thread([this, raw] { run(*raw); });
      workers.push_back(std::move(w));
    }
  }

  // Stops the workers; every reply still pending hears "Request canceled", every open stream fails.
  void shutdown() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
      routes.clear();
      for (auto& [id, t] : bodies) {
        if (t->route != Transfer::Route::Open) continue;
        t->canceled = true;
        t->chunks.clear();
        t->buffered = 0;
        wake(*t);
      }
    }
    for (auto& w : workers) {
      {
        std::lock_guard lock(w->mutex);
        w->stop = true;
      }
      curl_multi_wakeup(w->multi.get());
    }
    for (auto& w : workers) {
      w->thread.join();
      w->multi.reset();
    }
    std::vector<Reply> pending;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, t] : inflight)
        if (t->sendReply) pending.push_back(std::move(t->sendReply));
      for (auto& [id, t] : bodies)
        if (t->pendingRead) pending.push_back(std::move(t->pendingRead));
      inflight.clear();
      bodies.clear();
    }
    for (auto& reply : pending) reply(false, kCanceled);
  }

  // ---- commands (any thread) -------------------------------------------------------------

  std::string bodyCapError() const {
    return "request body too large: at most " + std::to_string(options.maxRequestBodyBytes) + " bytes";
  }

  std::string openBytesError() const {
    return "too many request body bytes waiting to be sent (at most " + std::to_string(options.maxOpenBodyBytes) +
           "): send or cancel some requests first";
  }

  void open(const json& args, Reply reply) {
    auto spec = parseOpenArgs(args, scope);
    if (!spec) return reply(false, spec.error().message);
    const std::size_t bodyBytes = spec->body ? spec->body->size() : 0;
    if (bodyBytes > options.maxRequestBodyBytes) return reply(false, bodyCapError());
    std::optional<std::uint64_t> id;
    std::string refusal;
    {
      std::lock_guard lock(mutex);
      if (opened.size() >= options.maxOpenRequests) {
        refusal = "too many open requests (" + std::to_string(options.maxOpenRequests) + "): send or cancel some first";
      } else if (openedBodyBytes + bodyBytes > options.maxOpenBodyBytes) {
        refusal = openBytesError();
      } else {
        id = nextId++;
        openedBodyBytes += bodyBytes;
        opened.emplace(*id, PendingRequest{std::move(spec).value()});
      }
    }
    if (!id) return reply(false, refusal);
    reply(true, *id);
  }

  // Adds one part of the body of a request opened and not sent. The part says at which byte it
  // starts, so a part lost or out of order is refused instead of sending a scrambled body.
  void append(std::uint64_t id, const json& args, Reply reply) {
    auto part = parseAppendArgs(args);
    if (!part) return reply(false, part.error().message);
    std::string refusal;
    std::size_t total = 0;
    {
      std::lock_guard lock(mutex);
      auto it = opened.find(id);
      if (it == opened.end()) {
        refusal =
            canceledUnsent.contains(id) ? std::string(kCanceled) : "no open request with id " + std::to_string(id);
      } else {
        RequestSpec& spec = it->second.spec;
        const std::size_t held = spec.body ? spec.body->size() : 0;
        if (part->offset != held) {
          refusal = "body part for request " + std::to_string(id) + " starts at byte " + std::to_string(part->offset) +
                    ", but the body so far has " + std::to_string(held) + " bytes";
        } else if (part->bytes.size() > options.maxRequestBodyBytes - held) {
          refusal = bodyCapError();
        } else if (openedBodyBytes + part->bytes.size() > options.maxOpenBodyBytes) {
          refusal = openBytesError();
        } else {
          if (!spec.body) spec.body.emplace();
          spec.body->append(part->bytes);
          openedBodyBytes += part->bytes.size();
          total = spec.body->size();
        }
      }
    }
    if (!refusal.empty()) return reply(false, refusal);
    reply(true, total);
  }

  // Under mutex: takes a request out of `opened`, and its body out of the bytes they hold.
  PendingRequest forgetOpened(std::unordered_map<std::uint64_t, PendingRequest>::iterator it) {
    PendingRequest pending = std::move(it->second);
    openedBodyBytes -= pending.spec.body ? pending.spec.body->size() : 0;
    opened.erase(it);
    return pending;
  }

  void send(std::uint64_t id, bool wantsUrl, Reply reply) {
    std::unique_lock lock(mutex);
    auto it = opened.find(id);
    if (it == opened.end()) {
      const bool canceled = canceledUnsent.erase(id) > 0;
      lock.unlock();
      return reply(false, canceled ? std::string(kCanceled) : "no open request with id " + std::to_string(id));
    }
    if (inflight.size() + bodies.size() >= options.maxUnreadBodies) {
      lock.unlock();
      return reply(false, "too many responses not read to their end (" + std::to_string(options.maxUnreadBodies) +
                              "): read or cancel some first");
    }
    PendingRequest pending = forgetOpened(it);
    auto t = std::make_shared<Transfer>();
    t->requestId = id;
    t->wantsUrl = wantsUrl;
    t->spec = std::move(pending.spec);
    t->hopUrl = t->spec.url;
    t->sendReply = std::move(reply);
    t->worker = workers[nextWorker++ % workers.size()].get();
    inflight.emplace(id, t);
    lock.unlock();
    t->worker->post(Op::Start, t);
  }

  void readBody(std::uint64_t id, bool dense, Reply reply) {
    Answer answer{std::move(reply), false, {}, {}};
    {
      std::lock_guard lock(mutex);
      auto it = bodies.find(id);
      if (it == bodies.end()) {
        answer.value = "no open body with id " + std::to_string(id);
      } else if (it->second->pendingRead) {
        answer.value = "body " + std::to_string(id) + " is already being read";
      } else if (const auto refusal = withdrawRoute(*it->second); !refusal.empty()) {
        answer.value = refusal;
      } else {
        auto t = it->second;
        t->pendingRead = std::move(answer.reply);
        t->pendingDense = dense;
        t->lastTouched = std::chrono::steady_clock::now();
        answer = takeRead(*t);
      }
    }
    answer();
  }

  void cancel(std::uint64_t id, Reply reply) {
    Answer canceled;
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(mutex);
      // Not sent yet: its body and headers are freed at once; only the id is remembered.
      if (auto it = opened.find(id); it != opened.end()) {
        forgetOpened(it);
        canceledUnsent.insert(id);
        if (canceledUnsent.size() > kRememberedCancels) canceledUnsent.erase(canceledUnsent.begin());
      }
      if (auto it = inflight.find(id); it != inflight.end()) {
        t = it->second;
        inflight.erase(it);
        t->canceled = true;
        canceled = Answer{std::move(t->sendReply), false, kCanceled, {}};
      }
    }
    if (t) t->worker->post(Op::Cancel, t);
    canceled();
    reply(true, nullptr);
  }

  void cancelBody(std::uint64_t id, Reply reply) {
    Answer read;
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(mutex);
      if (auto it = bodies.find(id); it != bodies.end()) {
        t = it->second;
        bodies.erase(it);
        dropRoute(*t);
        t->canceled = true;
        t->chunks.clear();
        t->buffered = 0;
        read = Answer{std::move(t->pendingRead), false, kCanceled, {}};
        wake(*t);
      }
    }
    if (t) t->worker->post(Op::Cancel, t);
    read();
    reply(true, nullptr);
  }

  // Under mutex, with t.pendingRead set: answers it when there is something to say.
  Answer takeRead(Transfer& t) {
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
      resumeIfRoom(t, shared(t));
      return Answer{std::move(t.pendingRead), true, nullptr, std::move(bytes), t.pendingDense};
    }
    if (t.ended) {
      bodies.erase(t.bodyId);
      dropRoute(t);
      if (t.bodyError) return Answer{std::move(t.pendingRead), false, *t.bodyError, {}};
      if (t.pendingDense) return Answer{std::move(t.pendingRead), true, denseMessage({}, true), {}};
      return Answer{std::move(t.pendingRead), true, json::array({1}), {}};
    }
    return Answer{};  // wait for data
  }

  // ---- body addresses (under mutex) -------------------------------------------------------

  // The address of a body that is released or read to its end can no longer be opened.
  void dropRoute(Transfer& t) {
    if (t.route == Transfer::Route::Offered) {
      routes.erase(t.token);
      t.route = Transfer::Route::None;
    }
  }

  // Before an http_read_body: an address not opened is withdrawn (the page reads the chunks
  // instead); a body a stream is reading, or gave bytes of, is not read twice. A body cut short
  // under a stream still answers its error text. Returns the refusal, or "".
  std::string withdrawRoute(Transfer& t) {
    switch (t.route) {
      case Transfer::Route::None:
        return {};
      case Transfer::Route::Offered:
        dropRoute(t);
        return {};
      case Transfer::Route::Open:
        return "body " + std::to_string(t.bodyId) + " is being read through its address";
      case Transfer::Route::Closed:
        if (t.streamTaken == 0 || (t.ended && t.bodyError)) return {};
        return "body " + std::to_string(t.bodyId) + " was read through its address";
    }
    return {};
  }

  // A waiting stream hears of new bytes once a good share of them is there (each wake-up costs
  // the reader a trip through two threads), or at once of the end, a failure or a full buffer.
  void wake(Transfer& t) {
    if (!t.wakeWanted || !t.wakeUp) return;
    if (!t.ended && !t.canceled && !t.paused && t.buffered < kWakeBytes) return;
    t.wakeWanted = false;
    t.wakeUp();
  }

  void resumeIfRoom(Transfer& t, const std::shared_ptr<Transfer>& self) {
    if (t.paused && t.buffered < kMaxBuffered && !t.ended && !stopped && self) {
      t.paused = false;
      t.worker->post(Op::Resume, self);
    }
  }

  class RouteStream;
  std::shared_ptr<BodyStream> openStream(const std::shared_ptr<Impl>& self, std::string_view token);

  std::shared_ptr<Transfer> shared(Transfer& t) {
    auto it = bodies.find(t.bodyId);
    return it != bodies.end() ? it->second : nullptr;
  }

  // ---- worker thread ---------------------------------------------------------------------

  // Bodies of this worker's transfers that nobody has read for the idle time are released.
  void releaseIdleBodies(Worker& w, std::unordered_map<CURL*, std::shared_ptr<Transfer>>& active) {
    const auto now = std::chrono::steady_clock::now();
    if (now - w.lastSweep < std::chrono::milliseconds(200)) return;
    w.lastSweep = now;
    std::vector<std::shared_ptr<Transfer>> idle;
    {
      std::lock_guard lock(mutex);
      for (auto it = bodies.begin(); it != bodies.end();) {
        Transfer& t = *it->second;
        if (t.worker == &w && !t.pendingRead && !t.wakeWanted && now - t.lastTouched >= options.bodyIdleTimeout) {
          dropRoute(t);
          t.canceled = true;
          t.chunks.clear();
          t.buffered = 0;
          t.wakeWanted = true;  // a stream that is not waiting hears it on its next read anyway
          wake(t);
          idle.push_back(it->second);
          it = bodies.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& t : idle) release(w, *t, active);
  }

  void run(Worker& w) {
    current = this;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;
    for (;;) {
      std::vector<std::pair<Op, std::shared_ptr<Transfer>>> commands;
      bool stopping;
      {
        std::lock_guard lock(w.mutex);
        commands.swap(w.queue);
        stopping = w.stop;
      }
      for (auto& [op, t] : commands) {
        if (!t) continue;
        switch (op) {
          case Op::Start:
            startHop(w, t, active);
            break;
          case Op::Resume:
            if (t->active) curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
            break;
          case Op::Cancel:
            release(w, *t, active);
            break;
        }
      }
      if (!stopping) releaseIdleBodies(w, active);
      if (stopping) {
        for (auto& [easy, t] : active) {
          curl_multi_remove_handle(w.multi.get(), easy);
          cleanupHandle(*t);
        }
        return;
      }
      int running = 0;
      curl_multi_perform(w.multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(w.multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        auto t = it->second;
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(w.multi.get(), t->easy.get());
        active.erase(it);
        t->active = false;
        finished(w, t, result, active);
      }
      curl_multi_poll(w.multi.get(), nullptr, 0, 1000, nullptr);
    }
  }

  // Only for a handle that is not on the multi handle (any more).
  static void cleanupHandle(Transfer& t) {
    t.easy.reset();
    t.headerList.reset();
    t.active = false;
  }

  void release(Worker& w, Transfer& t, std::unordered_map<CURL*, std::shared_ptr<Transfer>>& active) {
    if (t.easy && t.active) {
      curl_multi_remove_handle(w.multi.get(), t.easy.get());
      active.erase(t.easy.get());
    }
    cleanupHandle(t);
  }

  void startHop(Worker& w, const std::shared_ptr<Transfer>& t,
                std::unordered_map<CURL*, std::shared_ptr<Transfer>>& active) {
    {
      std::lock_guard lock(mutex);
      if (t->canceled) return;
    }
    if (!t->easy)
      t->easy.reset(curl_easy_init());
    else
      curl_easy_reset(t->easy.get());
    t->headerList.reset();
    t->status = 0;
    t->reason.clear();
    t->responseHeaders.clear();
    t->hasLocation = false;
    t->hopIsRedirect = false;
    t->headSeen = false;

    CURL* e = t->easy.get();
    if (!e || !configure(e, *t)) {
      failSend(t, sendError(t->hopUrl));
      cleanupHandle(*t);
      return;
    }
    if (curl_multi_add_handle(w.multi.get(), e) != CURLM_OK) {
      failSend(t, sendError(t->hopUrl));
      cleanupHandle(*t);
      return;
    }
    t->active = true;
    active[e] = t;
  }

  bool configure(CURL* e, Transfer& t) {
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, t.hopUrl.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked against the scope here
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.extraCaFile.empty()) set(CURLOPT_CAINFO, options.extraCaFile.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    // Nothing received for the stall time (a paused body does not count) ends the transfer.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::chrono::seconds::rep>(1, options.stallTimeout.count())));
    // A proxy from the environment answers CONNECT with a head of its own; only the server's
    // head may reach the header callback, which takes the first complete head as the answer.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    if (t.spec.connectTimeoutMs) set(CURLOPT_CONNECTTIMEOUT_MS, *t.spec.connectTimeoutMs);
    set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &Impl::onData);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

    const std::string& method = t.spec.method;
    if (method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (t.spec.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.spec.body->size()));
      set(CURLOPT_POSTFIELDS, t.spec.body->data());
      if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      set(CURLOPT_POSTFIELDS, "");
    } else if (method != "GET") {
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool hasContentType = false;
    for (const auto& [name, value] : t.spec.headers) {
      hasContentType = hasContentType || lowerAscii(name) == "content-type";
      // "Name;" sends a header with an empty value; "Name:" would remove it.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      ok = ok && appendLine(t.headerList, line.c_str());
    }
    // No headers the caller did not ask for: curl would add a form content type to bodies
    // and "Expect: 100-continue" to large ones.
    if (!hasContentType) ok = ok && appendLine(t.headerList, "Content-Type:");
    ok = ok && appendLine(t.headerList, "Expect:");
    set(CURLOPT_HTTPHEADER, t.headerList.get());
    return ok;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (t.headSeen) return total;  // trailers
    const HeadLine line = parseHeadLine(std::string_view(data, total));
    if (const auto* status = std::get_if<StatusLine>(&line)) {
      t.status = status->status;
      t.reason = status->reason;
      t.responseHeaders.clear();
      t.hasLocation = false;
    } else if (const auto* field = std::get_if<HeaderField>(&line)) {
      if (field->name == "location") t.hasLocation = true;
      t.responseHeaders.emplace_back(field->name, field->value);
    } else if (std::holds_alternative<EndOfHead>(line)) {
      if (t.status >= 100 && t.status < 200 && t.status != 101) return total;  // interim response
      t.headSeen = true;
      if (isRedirectStatus(t.status) && t.hasLocation && t.redirectsFollowed < t.spec.maxRedirections) {
        t.hopIsRedirect = true;
      } else {
        owner(t)->deliverHead(t);
      }
    }
    return total;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (t.hopIsRedirect) return total;  // the redirect's own body is not wanted
    Impl* self = owner(t);
    Answer answer;
    {
      std::lock_guard lock(self->mutex);
      if (t.canceled) return 0;  // aborts the transfer
      if (t.buffered >= kMaxBuffered) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again after resuming
      }
      t.chunks.emplace_back(data, total);
      t.buffered += total;
      if (t.pendingRead) answer = self->takeRead(t);
      self->wake(t);
    }
    answer();
    return total;
  }

  void deliverHead(Transfer& t) {
    Answer answer;
    {
      std::lock_guard lock(mutex);
      if (t.canceled || t.headDelivered) return;
      t.headDelivered = true;
      t.lastTouched = std::chrono::steady_clock::now();
      t.bodyId = nextId++;
      auto it = inflight.find(t.requestId);
      if (it != inflight.end()) {
        bodies.emplace(t.bodyId, it->second);
        if (t.wantsUrl && !options.bodyUrlBase.empty()) {
          t.token = randomToken();
          if (!t.token.empty() && routes.emplace(t.token, it->second).second) t.route = Transfer::Route::Offered;
        }
        inflight.erase(it);
      }
      if (t.spec.method != "HEAD") t.contentLength = declaredLength(t.responseHeaders);
      json headers = json::array();
      for (const auto& [name, value] : t.responseHeaders) headers.push_back(json::array({name, value}));
      json head{{"status", t.status},
                {"status_text", t.reason.empty() ? canonicalReason(t.status) : t.reason},
                {"url", t.hopUrl},
                {"headers", std::move(headers)},
                {"body_id", t.bodyId}};
      if (t.route == Transfer::Route::Offered) head["body_url"] = options.bodyUrlBase + t.token;
      answer = Answer{std::move(t.sendReply), true, std::move(head), {}};
    }
    answer();
  }

  void failSend(const std::shared_ptr<Transfer>& t, std::string error) {
    Answer answer;
    {
      std::lock_guard lock(mutex);
      if (t->headDelivered || t->canceled) return;
      inflight.erase(t->requestId);
      answer = Answer{std::move(t->sendReply), false, std::move(error), {}};
    }
    answer();
  }

  void finished(Worker& w, const std::shared_ptr<Transfer>& t, CURLcode result,
                std::unordered_map<CURL*, std::shared_ptr<Transfer>>& active) {
    if (t->hopIsRedirect) {
      followRedirect(w, t, active);
      return;
    }
    bool delivered;
    {
      std::lock_guard lock(mutex);
      delivered = t->headDelivered;
    }
    if (!delivered) {
      std::string error = sendError(t->hopUrl);
      if (result == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(t->easy.get(), CURLINFO_CONNECT_TIME_T, &connected);
        error += connected > 0 ? ": timeout, no response from the server" : ": connection timeout";
      }
      failSend(t, std::move(error));
      cleanupHandle(*t);
      return;
    }
    Answer answer;
    {
      std::lock_guard lock(mutex);
      t->ended = true;
      if (result != CURLE_OK && !t->canceled) {
        t->bodyError = "error reading response body for url (" + t->hopUrl + ")";
        if (result == CURLE_OPERATION_TIMEDOUT) *t->bodyError += ": timeout, the server stopped sending";
      }
      if (t->pendingRead) answer = takeRead(*t);
      wake(*t);
    }
    answer();
    cleanupHandle(*t);
    // The interface never reads the (empty) body of some statuses, so the entry may stay
    // until the bridge goes away: keep it small.
    t->spec = RequestSpec{};
    t->responseHeaders = HeaderList{};
  }

  void followRedirect(Worker& w, const std::shared_ptr<Transfer>& t,
                      std::unordered_map<CURL*, std::shared_ptr<Transfer>>& active) {
    char* target = nullptr;
    curl_easy_getinfo(t->easy.get(), CURLINFO_REDIRECT_URL, &target);
    if (target == nullptr) {
      failSend(t, "error following redirect for url (" + t->hopUrl + ")");
      cleanupHandle(*t);
      return;
    }
    const std::string location = target;
    auto next = scope.check(location);
    if (!next) {
      failSend(t, std::string(kScopeError) + location);
      cleanupHandle(*t);
      return;
    }
    const RedirectedRequest nextRequest = requestAfterRedirect(t->status, t->spec.method);
    t->spec.method = nextRequest.method;
    if (!nextRequest.keepsBody) {
      t->spec.body.reset();
      dropBodyHeaders(t->spec.headers);
    }
    t->redirectsFollowed++;
    t->hopUrl = *next;
    startHop(w, t, active);
  }

  // Each worker thread serves exactly one bridge; curl callbacks find it here.
  static inline thread_local Impl* current = nullptr;
  static Impl* owner(Transfer&) { return current; }
};

// A body read through its address. Holds the bridge's state (not the bridge): a stream that
// outlives the bridge only fails its reads.
class HttpBridge::Impl::RouteStream final : public BodyStream {
 public:
  RouteStream(std::shared_ptr<Impl> impl, std::shared_ptr<Transfer> t) : impl_(std::move(impl)), t_(std::move(t)) {}

  ~RouteStream() override;
  long long read(char* out, std::size_t max) override;
  bool atEnd() override;
  std::optional<std::uint64_t> contentLength() override;
  void setWakeUp(std::function<void()> wakeUp) override;

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<Transfer> t_;
};

std::shared_ptr<BodyStream> HttpBridge::Impl::openStream(const std::shared_ptr<Impl>& self, std::string_view token) {
  std::lock_guard lock(mutex);
  if (stopped) return nullptr;
  auto it = routes.find(std::string(token));
  if (it == routes.end()) return nullptr;
  auto t = std::move(it->second);
  routes.erase(it);
  if (t->route != Transfer::Route::Offered || t->canceled) return nullptr;
  t->route = Transfer::Route::Open;
  t->lastTouched = std::chrono::steady_clock::now();
  return std::make_shared<RouteStream>(self, std::move(t));
}

HttpBridge::Impl::RouteStream::~RouteStream() {
  HttpBridge::Impl& impl = *impl_;
  Transfer& t = *t_;
  std::lock_guard lock(impl.mutex);
  t.wakeUp = nullptr;
  t.wakeWanted = false;
  t.route = Transfer::Route::Closed;
  auto it = impl.bodies.find(t.bodyId);
  if (it == impl.bodies.end() || it->second != t_) return;  // read to its end, or released
  // Not a byte handed out: the page may still read the body itself. Cut short: its error stays
  // for http_read_body to report. Otherwise the rest is of no use to anyone.
  if (t.streamTaken == 0) return;
  if (t.ended && t.bodyError) {
    t.chunks.clear();
    t.buffered = 0;
    return;
  }
  impl.bodies.erase(it);
  t.canceled = true;
  t.chunks.clear();
  t.buffered = 0;
  if (!impl.stopped) t.worker->post(Op::Cancel, t_);
}

long long HttpBridge::Impl::RouteStream::read(char* out, std::size_t max) {
  HttpBridge::Impl& impl = *impl_;
  Transfer& t = *t_;
  std::lock_guard lock(impl.mutex);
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
    impl.resumeIfRoom(t, t_);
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
  if (auto it = impl.bodies.find(t.bodyId); it != impl.bodies.end() && it->second == t_) impl.bodies.erase(it);
  return 0;
}

bool HttpBridge::Impl::RouteStream::atEnd() {
  std::lock_guard lock(impl_->mutex);
  return t_->ended && !t_->bodyError && !t_->canceled && t_->chunks.empty();
}

std::optional<std::uint64_t> HttpBridge::Impl::RouteStream::contentLength() {
  std::lock_guard lock(impl_->mutex);
  return t_->contentLength;
}

void HttpBridge::Impl::RouteStream::setWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(impl_->mutex);
  t_->wakeUp = std::move(wakeUp);
  if (!t_->wakeUp) t_->wakeWanted = false;
}

namespace {
HttpBridgeOptions withWorkers(std::size_t workers) {
  HttpBridgeOptions options;
  options.workers = workers;
  return options;
}
}  // namespace

HttpBridge::HttpBridge(std::string serverOrigin, std::size_t workers)
    : HttpBridge(std::move(serverOrigin), withWorkers(workers)) {}

HttpBridge::HttpBridge(std::string serverOrigin, HttpBridgeOptions options)
    : impl_(std::make_shared<Impl>(std::move(serverOrigin), std::move(options))) {}

HttpBridge::~HttpBridge() { impl_->shutdown(); }

std::shared_ptr<BodyStream> HttpBridge::openBodyStream(std::string_view token) {
  return impl_->openStream(impl_, token);
}

bool HttpBridge::handles(std::string_view command) {
  return command == "http_open" || command == "http_append_body" || command == "http_send" ||
         command == "http_read_body" || command == "http_cancel" || command == "http_cancel_body";
}

void HttpBridge::call(std::string_view command, const nlohmann::json& args, Reply reply) {
  if (command == "http_open") return impl_->open(args, std::move(reply));
  if (!handles(command)) return reply(false, "unknown command `" + std::string(command) + "`");
  auto id = parseIdArg(args, command);
  if (!id) return reply(false, id.error().message);
  const std::uint64_t value = *id;
  if (command == "http_send") {
    auto wantsUrl = parseBodyModeArg(args);
    if (!wantsUrl) return reply(false, wantsUrl.error().message);
    return impl_->send(value, *wantsUrl, std::move(reply));
  }
  if (command == "http_append_body") return impl_->append(value, args, std::move(reply));
  if (command == "http_read_body") {
    auto dense = parseEncodingArg(args);
    if (!dense) return reply(false, dense.error().message);
    return impl_->readBody(value, *dense, std::move(reply));
  }
  if (command == "http_cancel") return impl_->cancel(value, std::move(reply));
  impl_->cancelBody(value, std::move(reply));
}

}  // namespace qir::http
