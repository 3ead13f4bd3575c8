// The command front of the HTTP bridge: checks each command's arguments, keeps the caps and the
// registry of requests opened, sent and being read, and answers. Transfers run on the transfer
// engine (transfer_engine.h); bodies are handed out by the body streams (body_stream.h).
#include "http_bridge.h"

#include "body_stream.h"
#include "bridge_state.h"
#include "http_request.h"
#include "transfer_engine.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace qir::http {
namespace {

using json = nlohmann::json;

// How many requests canceled before they were sent are remembered for a late http_send.
constexpr std::size_t kRememberedCancels = 1024;

// Default options with only the worker count changed, so the size_t constructor can delegate to
// the options constructor.
HttpBridgeOptions withWorkers(std::size_t workers) {
  HttpBridgeOptions options;
  options.workers = workers;
  return options;
}

}  // namespace

// `state` must be declared before `engine`: members are built in declaration order, and the engine
// is built from *state and its worker count.
struct HttpBridge::Impl {
  std::shared_ptr<BridgeState> state;  // body streams hold it too
  TransferEngine engine;

  Impl(std::string origin, HttpBridgeOptions opts)
      : state(std::make_shared<BridgeState>(std::move(origin), std::move(opts))),
        engine(*state, state->options.workers) {
    keepHeapForChunks();
  }

  // Stops the workers; every reply still pending hears "Request canceled", every open stream fails.
  void shutdown() {
    {
      // Phase one, under the lock. Once routes are cleared, no token can be opened. Each open
      // stream is marked canceled, loses its buffer and is woken, so its reader gets -1 before the
      // workers go.
      std::lock_guard lock(state->mutex);
      state->stopped = true;
      state->routes.clear();
      for (auto& [id, t] : state->bodies) {
        if (t->route != Transfer::Route::Open) continue;
        t->canceled = true;
        t->chunks.clear();
        t->buffered = 0;
        wake(*t);
      }
    }
    // Runs with the mutex released, between the two locked phases. The second phase then collects
    // every reply the transfers still hold.
    engine.stop();
    // Replies are moved out under the lock and called after it is released. Only non-empty
    // functions are taken, so a reply already answered is never called again.
    std::vector<Reply> pending;
    {
      std::lock_guard lock(state->mutex);
      for (auto& [id, t] : state->inflight)
        if (t->sendReply) pending.push_back(std::move(t->sendReply));
      for (auto& [id, t] : state->bodies)
        if (t->pendingRead) pending.push_back(std::move(t->pendingRead));
      state->inflight.clear();
      // Only the registry's references go. A stream that still holds its Transfer keeps it, now
      // marked canceled.
      state->bodies.clear();
    }
    for (auto& reply : pending) reply(false, kCanceled);
  }

  std::string bodyCapError() const {
    return "request body too large: at most " + std::to_string(state->options.maxRequestBodyBytes) + " bytes";
  }

  std::string openBytesError() const {
    return "too many request body bytes waiting to be sent (at most " +
           std::to_string(state->options.maxOpenBodyBytes) + "): send or cancel some requests first";
  }

  // The argument and per-request size checks run without the lock; the caps that depend on shared
  // counts run under it. An id is used only on success and is never reused. For example, with a
  // 256 MiB cap and 200 MiB held, a 64 MiB body is refused (264 > 256).
  void open(const json& args, Reply reply) {
    const HttpBridgeOptions& options = state->options;
    auto spec = parseOpenArgs(args, state->scope);
    if (!spec) return reply(false, spec.error().message);
    const std::size_t bodyBytes = spec->body ? spec->body->size() : 0;
    if (bodyBytes > options.maxRequestBodyBytes) return reply(false, bodyCapError());
    std::optional<std::uint64_t> id;
    std::string refusal;
    {
      std::lock_guard lock(state->mutex);
      if (state->opened.size() >= options.maxOpenRequests) {
        refusal = "too many open requests (" + std::to_string(options.maxOpenRequests) + "): send or cancel some first";
      } else if (state->openedBodyBytes + bodyBytes > options.maxOpenBodyBytes) {
        refusal = openBytesError();
      } else {
        id = state->nextId++;
        state->openedBodyBytes += bodyBytes;
        state->opened.emplace(*id, PendingRequest{std::move(spec).value()});
      }
    }
    if (!id) return reply(false, refusal);
    reply(true, *id);
  }

  // Adds one part of the body of a request opened and not sent. The part says at which byte it
  // starts, so a part lost or out of order is refused instead of sending a scrambled body.
  void append(std::uint64_t id, const json& args, Reply reply) {
    const HttpBridgeOptions& options = state->options;
    auto part = parseAppendArgs(args);
    if (!part) return reply(false, part.error().message);
    std::string refusal;
    std::size_t total = 0;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->opened.find(id);
      if (it == state->opened.end()) {
        refusal = state->canceledUnsent.contains(id) ? std::string(kCanceled)
                                                     : "no open request with id " + std::to_string(id);
      } else {
        RequestSpec& spec = it->second.spec;
        const std::size_t held = spec.body ? spec.body->size() : 0;
        // The offset must equal the bytes held. With 1000 bytes held, a part at 1000 is appended,
        // and a repeated part at 0 or a skipped part at 2000 is refused.
        if (part->offset != held) {
          refusal = "body part for request " + std::to_string(id) + " starts at byte " + std::to_string(part->offset) +
                    ", but the body so far has " + std::to_string(held) + " bytes";
        } else if (part->bytes.size() > options.maxRequestBodyBytes - held) {
          refusal = bodyCapError();
        } else if (state->openedBodyBytes + part->bytes.size() > options.maxOpenBodyBytes) {
          refusal = openBytesError();
        } else {
          // A request opened without `data` gets its body from its first part.
          if (!spec.body) spec.body.emplace();
          spec.body->append(part->bytes);
          state->openedBodyBytes += part->bytes.size();
          total = spec.body->size();
        }
      }
    }
    if (!refusal.empty()) return reply(false, refusal);
    // The reply is the new body size, which is the offset the next part must state.
    reply(true, total);
  }

  // Under mutex: takes a request out of `opened`, and its body out of the bytes they hold.
  PendingRequest forgetOpened(std::unordered_map<std::uint64_t, PendingRequest>::iterator it) {
    PendingRequest pending = std::move(it->second);
    state->openedBodyBytes -= pending.spec.body ? pending.spec.body->size() : 0;
    state->opened.erase(it);
    return pending;
  }

  void send(std::uint64_t id, bool wantsUrl, Reply reply) {
    std::unique_lock lock(state->mutex);
    if (state->stopped) {
      lock.unlock();
      return reply(false, std::string(kCanceled));
    }
    auto it = state->opened.find(id);
    if (it == state->opened.end()) {
      // A canceled id is reported once. The erase means a second send for that id hears "no open
      // request".
      const bool canceled = state->canceledUnsent.erase(id) > 0;
      lock.unlock();
      return reply(false, canceled ? std::string(kCanceled) : "no open request with id " + std::to_string(id));
    }
    const std::size_t maxUnread = state->options.maxUnreadBodies;
    // Responses waiting for their head count against the cap as well as bodies not yet read. A
    // refused request stays opened and can be sent later.
    if (state->inflight.size() + state->bodies.size() >= maxUnread) {
      lock.unlock();
      return reply(false, "too many responses not read to their end (" + std::to_string(maxUnread) +
                              "): read or cancel some first");
    }
    PendingRequest pending = forgetOpened(it);
    auto t = std::make_shared<Transfer>();
    t->requestId = id;
    t->wantsUrl = wantsUrl;
    t->spec = std::move(pending.spec);
    t->hopUrl = t->spec.url;
    t->sendReply = std::move(reply);
    // The worker is chosen once and kept. The transfer is registered in `inflight` before the
    // unlock, and the Start is posted after it. sendReply is answered later, when the head arrives
    // or on cancel.
    t->worker = &engine.pick();
    state->inflight.emplace(id, t);
    lock.unlock();
    t->worker->post(Op::Start, t);
  }

  void readBody(std::uint64_t id, bool dense, Reply reply) {
    // The Answer starts with the reply, not ok. Every refusal below only sets its text, and the
    // single answer() call after the lock makes it.
    Answer answer{std::move(reply), false, {}, {}};
    {
      std::lock_guard lock(state->mutex);
      auto it = state->bodies.find(id);
      if (it == state->bodies.end()) {
        answer.value = "no open body with id " + std::to_string(id);
      } else if (it->second->pendingRead) {
        answer.value = "body " + std::to_string(id) + " is already being read";
      } else if (const auto refusal = withdrawRoute(*state, *it->second); !refusal.empty()) {
        answer.value = refusal;
      } else {
        auto t = it->second;
        // The reply moves into pendingRead, and takeRead either hands it back in the Answer it
        // returns or leaves it waiting there for data. The earlier Answer is therefore overwritten
        // without losing a reply.
        t->pendingRead = std::move(answer.reply);
        t->pendingDense = dense;
        // Refreshed on every read, and used for bodyIdleTimeout.
        t->lastTouched = std::chrono::steady_clock::now();
        answer = takeRead(*state, *t);
      }
    }
    answer();
  }

  void cancel(std::uint64_t id, Reply reply) {
    Answer canceled;
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(state->mutex);
      // Not sent yet: its body and headers are freed at once; only the id is remembered.
      if (auto it = state->opened.find(id); it != state->opened.end()) {
        forgetOpened(it);
        // The set is kept at 1024 ids by erasing the smallest. Ids only grow, so that is the
        // oldest cancel; for example, the 1025th cancel forgets the first.
        state->canceledUnsent.insert(id);
        if (state->canceledUnsent.size() > kRememberedCancels)
          state->canceledUnsent.erase(state->canceledUnsent.begin());
      }
      // `opened` and `inflight` never hold the same id, because send moves a request from one to
      // the other. A body already being read is left to http_cancel_body.
      if (auto it = state->inflight.find(id); it != state->inflight.end()) {
        t = it->second;
        state->inflight.erase(it);
        t->canceled = true;
        // The pending http_send hears kCanceled. The worker is told to stop after the lock is
        // released.
        canceled = Answer{std::move(t->sendReply), false, kCanceled, {}};
      }
    }
    if (t) t->worker->post(Op::Cancel, t);
    canceled();
    // The command succeeds even for an unknown or finished id, so cancelling twice is harmless.
    reply(true, nullptr);
  }

  void cancelBody(std::uint64_t id, Reply reply) {
    Answer read;
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(state->mutex);
      if (auto it = state->bodies.find(id); it != state->bodies.end()) {
        t = it->second;
        // The body leaves the registry and loses its address and its buffered bytes. A pending
        // read gets kCanceled, and a waiting stream is woken so it sees the cut.
        state->bodies.erase(it);
        dropRoute(*state, *t);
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
};

HttpBridge::HttpBridge(std::string serverOrigin, std::size_t workers)
    : HttpBridge(std::move(serverOrigin), withWorkers(workers)) {}

HttpBridge::HttpBridge(std::string serverOrigin, HttpBridgeOptions options)
    : impl_(std::make_unique<Impl>(std::move(serverOrigin), std::move(options))) {}

// Shuts down before impl_ is destroyed, so every pending reply is answered first.
HttpBridge::~HttpBridge() { impl_->shutdown(); }

std::shared_ptr<BodyStream> HttpBridge::openBodyStream(std::string_view token) {
  return qir::http::openBodyStream(impl_->state, token);
}

bool HttpBridge::handles(std::string_view command) {
  return command == "http_open" || command == "http_append_body" || command == "http_send" ||
         command == "http_read_body" || command == "http_cancel" || command == "http_cancel_body";
}

void HttpBridge::call(std::string_view command, const nlohmann::json& args, Reply reply) {
  // Handled before the id is parsed, because http_open is the only command without an id.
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
  // handles() has already ruled out every other command, so only http_cancel_body reaches this
  // line.
  impl_->cancelBody(value, std::move(reply));
}

}  // namespace qir::http
