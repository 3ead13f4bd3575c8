/*
 * Runs a task on a pthread with a chosen stack size and joins it; a Job record on the caller's
 * stack carries the task in and any exception back.
 */
#include "app/startup_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace qir::app {

namespace {
struct Job {
  const std::function<void()>* task;
  std::exception_ptr error;
};

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->task)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

void runOnStartupThread(const std::function<void()>& task, std::size_t stackSize) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) throw std::runtime_error(std::string("start-up thread: ") + std::strerror(e));
  Job job{&task, nullptr};
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, stackSize);
  // The thread is created only if the stack size was accepted; the attributes are destroyed on
  // both paths before any throw.
  if (!e) e = pthread_create(&thread, &attr, runJob, &job);
  pthread_attr_destroy(&attr);
  if (e) throw std::runtime_error(std::string("cannot start the start-up thread: ") + std::strerror(e));
  // The join keeps `job` and `task` alive for the whole run.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace qir::app
