#pragma once

// The transfer engine of the HTTP bridge: libcurl worker threads, each with its own multi handle,
// that carry a sent request hop by hop (every redirection checked against the scope), hand the
// head to the page, feed the body to the body streams and release bodies left unread.
//
// Threads: post() may be called from any thread; everything else of a worker runs on its own
// thread. The engine is created and stopped by the bridge's owner thread.

#include "bridge_state.h"
#include "curl_handles.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qir::http {

enum class Op { Start, Resume, Cancel };

// One worker thread and its queue of operations on transfers.
struct Worker {
  CurlMulti multi;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::pair<Op, std::shared_ptr<Transfer>>> queue;
  bool stop = false;
  std::chrono::steady_clock::time_point lastSweep;  // worker thread only

  // Any thread; callers check BridgeState::stopped under its mutex first.
  void post(Op op, std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      queue.emplace_back(op, std::move(t));
    }
    curl_multi_wakeup(multi.get());
  }
};

class TransferEngine {
 public:
  // Serves `state`, which must outlive the engine, with max(1, workers) threads started on first use.
  TransferEngine(BridgeState& state, std::size_t workers);
  ~TransferEngine();  // stop()

  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // The worker for the next transfer (round robin); the first call sets libcurl up and starts the
  // workers. Any thread; never after stop().
  Worker& pick();

  // Whether the workers have been started (a request was made). Any thread.
  bool started() const;

  // Stops and joins every worker, dropping the transfers on them (replies are not made). Once.
  void stop();

 private:
  using Active = std::unordered_map<CURL*, std::shared_ptr<Transfer>>;

  void startWorkers();
  void run(Worker& w);
  void startHop(Worker& w, const std::shared_ptr<Transfer>& t, Active& active);
  bool configure(CURL* e, Transfer& t);
  void finished(Worker& w, const std::shared_ptr<Transfer>& t, CURLcode result, Active& active);
  void followRedirect(Worker& w, const std::shared_ptr<Transfer>& t, Active& active);
  void deliverHead(Transfer& t);
  void failSend(const std::shared_ptr<Transfer>& t, std::string error);
  void releaseIdleBodies(Worker& w, Active& active);
  static void release(Worker& w, Transfer& t, Active& active);
  static void cleanupHandle(Transfer& t);

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* user);

  // Each worker thread serves exactly one engine; curl callbacks find it here.
  static inline thread_local TransferEngine* current = nullptr;

  BridgeState& state_;
  const std::size_t workerCount_;
  std::once_flag started_;
  std::atomic<bool> startedFlag_{false};
  std::vector<std::unique_ptr<Worker>> workers_;  // set once by the first pick()
  std::atomic<std::size_t> nextWorker_{0};
  bool stopped_ = false;
};

}  // namespace qir::http
