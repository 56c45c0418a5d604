/*
 * Runs work on a detached thread and waits on a condition variable, for at most the limit, for the
 * flag the thread sets once work returns.
 */
#include "sentrel/link/open_deadline.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sentrel::link {

bool finished_within(std::function<void()> work, std::chrono::milliseconds limit) {
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  // Shared with the thread, which may outlive this call.
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    work();
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
    }
    state->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate also catches work that finished before this wait began, and it ignores spurious
  // wakeups.
  return state->ended.wait_for(lock, limit, [&] { return state->done; });
}

}  // namespace sentrel::link
