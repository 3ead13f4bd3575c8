/*
 * Carries each request through libcurl on worker threads, and the first pick() starts those
 * threads. Other threads queue Start, Resume and Cancel on a worker. The worker's run loop drains
 * that queue, drives its multi handle and hands each completed transfer to finished(). Inside
 * curl_multi_perform, onHeader collects the head and then either marks the hop as a redirection or
 * delivers the head, while onData buffers body chunks and pauses at kMaxBuffered. Transfer fields
 * shared with other threads are read and written under state_.mutex. Each reply is captured as an
 * Answer while the lock is held and is invoked only after the lock is released.
 */
#include "transfer_engine.h"

#include "body_stream.h"
#include "response_head.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <variant>

namespace qir::http {
namespace {

using json = nlohmann::json;

// The error text for every failure that happens before a head has been delivered.
std::string sendError(const std::string& url) { return "error sending request for url (" + url + ")"; }

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

TransferEngine::TransferEngine(BridgeState& state, std::size_t workers)
    : state_(state), workerCount_(std::max<std::size_t>(1, workers)) {}

TransferEngine::~TransferEngine() { stop(); }

void TransferEngine::startWorkers() {
  // libcurl's global set-up (the TLS library's among it) and the threads cost the start of the
  // program nothing when no request is ever made, and are paid once, by the first request.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (std::size_t i = 0; i < workerCount_; ++i) {
    auto w = std::make_unique<Worker>();
    w->multi.reset(curl_multi_init());
    // Each Worker sits behind a unique_ptr, so the raw pointer the thread keeps stays valid while
    // workers_ grows.
    Worker* raw = w.get();
    w->thread = std::thread([this, raw] { run(*raw); });
    workers_.push_back(std::move(w));
  }
  // The flag is set only after every worker exists, so when started() returns true the threads are
  // running.
  startedFlag_ = true;
}

Worker& TransferEngine::pick() {
  std::call_once(started_, [this] { startWorkers(); });
  // The counter is atomic and round robin: with 3 workers, calls 0, 1, 2 and 3 go to workers 0, 1,
  // 2 and 0.
  return *workers_[nextWorker_++ % workers_.size()];
}

bool TransferEngine::started() const { return startedFlag_.load(); }

void TransferEngine::stop() {
  // Callers stop picking before they stop the engine (BridgeState::stopped); a start still under
  // way is waited for, and once stopped the engine never starts.
  std::call_once(started_, [] {});
  // A second call, such as the destructor running after an explicit stop(), does nothing.
  if (stopped_) return;
  stopped_ = true;
  for (auto& w : workers_) {
    {
      std::lock_guard lock(w->mutex);
      w->stop = true;
    }
    // The wakeup cuts short curl_multi_poll's wait of up to 1000 ms, so the worker sees the stop
    // flag at once.
    curl_multi_wakeup(w->multi.get());
  }
  for (auto& w : workers_) {
    // Each thread is joined before its multi handle is freed, because the thread still uses that
    // handle until it exits.
    w->thread.join();
    w->multi.reset();
  }
}

void TransferEngine::run(Worker& w) {
  // The curl callbacks are static and find their engine through this thread-local pointer.
  current = this;
  // Maps each easy handle that is on this worker's multi handle to its transfer. Holding the
  // shared_ptr here keeps the Transfer alive while curl holds raw pointers to it.
  Active active;
  for (;;) {
    std::vector<std::pair<Op, std::shared_ptr<Transfer>>> commands;
    bool stopping;
    {
      std::lock_guard lock(w.mutex);
      // Swapping takes the whole queue at once, so the commands run without the lock held.
      // Anything posted meanwhile waits for the next turn of the loop.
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
          // Only a transfer that is still on the multi handle can be unpaused.
          if (t->active) curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
          break;
        case Op::Cancel:
          release(w, *t, active);
          break;
      }
    }
    if (!stopping) releaseIdleBodies(w, active);
    if (stopping) {
      // On stop, every active handle is taken off the multi handle and freed, and no reply is
      // made.
      for (auto& [easy, t] : active) {
        curl_multi_remove_handle(w.multi.get(), easy);
        cleanupHandle(*t);
      }
      return;
    }
    int running = 0;
    // onHeader and onData run inside this call, on this thread.
    curl_multi_perform(w.multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(w.multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      // A handle that was already released is no longer in active and is ignored.
      if (it == active.end()) continue;
      auto t = it->second;
      const CURLcode result = msg->data.result;
      // The handle leaves the multi handle before finished() runs, so followRedirect can configure
      // it again and re-add it through startHop.
      curl_multi_remove_handle(w.multi.get(), t->easy.get());
      active.erase(it);
      t->active = false;
      finished(w, t, result, active);
    }
    // Waits up to 1000 ms for socket activity or a wakeup from post() or stop(). The timeout also
    // lets the idle sweep run while nothing else happens.
    curl_multi_poll(w.multi.get(), nullptr, 0, 1000, nullptr);
  }
}

// Bodies of this worker's transfers that nobody has read for the idle time are released.
void TransferEngine::releaseIdleBodies(Worker& w, Active& active) {
  const auto now = std::chrono::steady_clock::now();
  // The sweep runs at most once every 200 ms per worker.
  if (now - w.lastSweep < std::chrono::milliseconds(200)) return;
  w.lastSweep = now;
  std::vector<std::shared_ptr<Transfer>> idle;
  {
    std::lock_guard lock(state_.mutex);
    for (auto it = state_.bodies.begin(); it != state_.bodies.end();) {
      Transfer& t = *it->second;
      // Only transfers on this worker qualify, and only when no read is pending, wakeWanted is
      // false and nothing has touched them for bodyIdleTimeout.
      if (t.worker == &w && !t.pendingRead && !t.wakeWanted && now - t.lastTouched >= state_.options.bodyIdleTimeout) {
        dropRoute(state_, t);
        t.canceled = true;
        t.chunks.clear();
        t.buffered = 0;
        t.wakeWanted = true;  // a stream that is not waiting hears it on its next read anyway
        wake(t);
        idle.push_back(it->second);
        it = state_.bodies.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Freeing curl handles touches only this worker's state, so it happens after state_.mutex is
  // released.
  for (auto& t : idle) release(w, *t, active);
}

// Only for a handle that is not on the multi handle (any more).
void TransferEngine::cleanupHandle(Transfer& t) {
  t.easy.reset();
  t.headerList.reset();
  t.active = false;
}

void TransferEngine::release(Worker& w, Transfer& t, Active& active) {
  // A transfer that was never started or has already finished is not on the multi handle.
  if (t.easy && t.active) {
    curl_multi_remove_handle(w.multi.get(), t.easy.get());
    active.erase(t.easy.get());
  }
  cleanupHandle(t);
}

void TransferEngine::startHop(Worker& w, const std::shared_ptr<Transfer>& t, Active& active) {
  {
    std::lock_guard lock(state_.mutex);
    // The canceled flag is set by other threads, so it is read under the state lock.
    if (t->canceled) return;
  }
  // The easy handle is reused across hops. curl_easy_reset drops the previous hop's options,
  // including the pointer to the header list, before that list is freed below.
  if (!t->easy)
    t->easy.reset(curl_easy_init());
  else
    curl_easy_reset(t->easy.get());
  t->headerList.reset();
  // Response state is cleared for each hop so a redirection's head does not carry over into the
  // next hop.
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

bool TransferEngine::configure(CURL* e, Transfer& t) {
  const HttpBridgeOptions& options = state_.options;
  bool ok = true;
  // After the first option that fails, ok stays false and the short-circuit skips every later
  // setopt.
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
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::chrono::seconds::rep>(1, options.stallTimeout.count())));
  // A proxy from the environment answers CONNECT with a head of its own; only the server's
  // head may reach the header callback, which takes the first complete head as the answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  // A connect timeout is set only when the request supplied one.
  if (t.spec.connectTimeoutMs) set(CURLOPT_CONNECTTIMEOUT_MS, *t.spec.connectTimeoutMs);
  set(CURLOPT_HEADERFUNCTION, &TransferEngine::onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &TransferEngine::onData);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

  const std::string& method = t.spec.method;
  // HEAD sends no body. A body is sent with an explicit size, so it may hold zero bytes, plus a
  // custom verb unless the method is POST, for example PUT. POST without a body sends an empty
  // one. Any other method without a body, such as DELETE, is sent as a custom request. GET keeps
  // curl's default.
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
    // Header names are compared case-insensitively, so "CONTENT-TYPE" also counts.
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
  // A false result makes startHop fail the send.
  return ok;
}

std::size_t TransferEngine::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  // Header lines that arrive after the final head are trailers and are ignored.
  if (t.headSeen) return total;  // trailers
  const HeadLine line = parseHeadLine(std::string_view(data, total));
  if (const auto* status = std::get_if<StatusLine>(&line)) {
    t.status = status->status;
    t.reason = status->reason;
    // A new status line restarts the head, which discards the headers of an interim response such
    // as 100 Continue.
    t.responseHeaders.clear();
    t.hasLocation = false;
  } else if (const auto* field = std::get_if<HeaderField>(&line)) {
    if (field->name == "location") t.hasLocation = true;
    t.responseHeaders.emplace_back(field->name, field->value);
  } else if (std::holds_alternative<EndOfHead>(line)) {
    // For a 1xx response other than 101, headSeen stays false, so the next status line starts the
    // real head.
    if (t.status >= 100 && t.status < 200 && t.status != 101) return total;  // interim response
    t.headSeen = true;
    // A redirection is followed only when it has a Location and the limit is not yet reached. With
    // maxRedirections 10, the eleventh redirection is delivered as the response itself.
    if (isRedirectStatus(t.status) && t.hasLocation && t.redirectsFollowed < t.spec.maxRedirections) {
      t.hopIsRedirect = true;
    } else {
      current->deliverHead(t);
    }
  }
  return total;
}

std::size_t TransferEngine::onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  // The body of a redirection response is read and thrown away.
  if (t.hopIsRedirect) return total;  // the redirect's own body is not wanted
  BridgeState& state = current->state_;
  Answer answer;
  {
    std::lock_guard lock(state.mutex);
    // Returning 0 instead of total makes curl end the transfer with a write error.
    if (t.canceled) return 0;  // aborts the transfer
    // The check runs before the chunk is appended, so the buffer can go past kMaxBuffered by one
    // chunk.
    if (t.buffered >= kMaxBuffered) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again after resuming
    }
    t.chunks.emplace_back(data, total);
    t.buffered += total;
    // A reader that is already waiting is answered from the new data.
    if (t.pendingRead) answer = takeRead(state, t);
    wake(t);
  }
  // Any reply is made only after the lock is released.
  answer();
  return total;
}

void TransferEngine::deliverHead(Transfer& t) {
  Answer answer;
  {
    std::lock_guard lock(state_.mutex);
    // headDelivered makes sure the head is delivered at most once.
    if (t.canceled || t.headDelivered) return;
    t.headDelivered = true;
    t.lastTouched = std::chrono::steady_clock::now();
    t.bodyId = state_.nextId++;
    // The request's entry moves from inflight to bodies under the new body id. If the entry is no
    // longer in inflight, no body entry is made.
    auto it = state_.inflight.find(t.requestId);
    if (it != state_.inflight.end()) {
      state_.bodies.emplace(t.bodyId, it->second);
      offerRoute(state_, t, it->second);
      state_.inflight.erase(it);
    }
    // A HEAD response's Content-Length describes a body that is never sent, so it is not recorded.
    if (t.spec.method != "HEAD") t.contentLength = declaredLength(t.responseHeaders);
    json headers = json::array();
    for (const auto& [name, value] : t.responseHeaders) headers.push_back(json::array({name, value}));
    json head{{"status", t.status},
              {"status_text", t.reason.empty() ? canonicalReason(t.status) : t.reason},
              {"url", t.hopUrl},
              {"headers", std::move(headers)},
              {"body_id", t.bodyId}};
    if (t.route == Transfer::Route::Offered) head["body_url"] = state_.options.bodyUrlBase + t.token;
    // sendReply is moved out of the transfer, so the send is answered only once.
    answer = Answer{std::move(t.sendReply), true, std::move(head), {}};
  }
  answer();
}

void TransferEngine::failSend(const std::shared_ptr<Transfer>& t, std::string error) {
  Answer answer;
  {
    std::lock_guard lock(state_.mutex);
    // Once the head has been delivered or the transfer canceled, the send has already been
    // answered or abandoned.
    if (t->headDelivered || t->canceled) return;
    state_.inflight.erase(t->requestId);
    answer = Answer{std::move(t->sendReply), false, std::move(error), {}};
  }
  answer();
}

void TransferEngine::finished(Worker& w, const std::shared_ptr<Transfer>& t, CURLcode result, Active& active) {
  // The redirection response has been read completely, so the next hop starts on the same handle.
  if (t->hopIsRedirect) {
    followRedirect(w, t, active);
    return;
  }
  bool delivered;
  {
    std::lock_guard lock(state_.mutex);
    delivered = t->headDelivered;
  }
  if (!delivered) {
    std::string error = sendError(t->hopUrl);
    // A nonzero connect time means a connection was made and the server did not answer; zero means
    // the connection itself timed out.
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
    std::lock_guard lock(state_.mutex);
    t->ended = true;
    // A canceled transfer ends with an error because onData aborted it, and that error is not
    // reported.
    if (result != CURLE_OK && !t->canceled) {
      t->bodyError = "error reading response body for url (" + t->hopUrl + ")";
      // On a body that has already started, a timeout comes from the low-speed limit set in
      // configure().
      if (result == CURLE_OPERATION_TIMEDOUT) *t->bodyError += ": timeout, the server stopped sending";
    }
    // A pending read is answered with the end of the body or its error.
    if (t->pendingRead) answer = takeRead(state_, *t);
    wake(*t);
  }
  answer();
  cleanupHandle(*t);
  // The interface never reads the (empty) body of some statuses, so the entry may stay
  // until the bridge goes away: keep it small.
  t->spec = RequestSpec{};
  t->responseHeaders = HeaderList{};
}

void TransferEngine::followRedirect(Worker& w, const std::shared_ptr<Transfer>& t, Active& active) {
  char* target = nullptr;
  // With FOLLOWLOCATION off, curl still resolves the Location against the hop URL. The text
  // belongs to the handle, so it is copied before startHop resets that handle.
  curl_easy_getinfo(t->easy.get(), CURLINFO_REDIRECT_URL, &target);
  if (target == nullptr) {
    failSend(t, "error following redirect for url (" + t->hopUrl + ")");
    cleanupHandle(*t);
    return;
  }
  const std::string location = target;
  // Every hop is checked against the scope again, and the hop continues with the normalised URL
  // the check returns.
  auto next = state_.scope.check(location);
  if (!next) {
    failSend(t, std::string(kScopeError) + location);
    cleanupHandle(*t);
    return;
  }
  const RedirectedRequest nextRequest = requestAfterRedirect(t->status, t->spec.method);
  t->spec.method = nextRequest.method;
  // For example, a POST answered with 302 continues as a GET without its body or the headers that
  // described it.
  if (!nextRequest.keepsBody) {
    t->spec.body.reset();
    dropBodyHeaders(t->spec.headers);
  }
  // This count is what onHeader compares with maxRedirections.
  t->redirectsFollowed++;
  t->hopUrl = *next;
  startHop(w, t, active);
}

}  // namespace qir::http
