// finished_within: work that ends is waited for; work that blocks is given up after the
// limit and left to end on its own.
#include "sentrel/link/open_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace sentrel::link {
namespace {

using namespace std::chrono_literals;

TEST(FinishedWithin, WorkThatEndsIsWaitedFor) {
  bool ran = false;
  // The limit only guards against a hang: the call returns as soon as the work has ended.
  EXPECT_TRUE(finished_within([&] { ran = true; }, 120s));
  EXPECT_TRUE(ran);
}

TEST(FinishedWithin, BlockedWorkIsGivenUpAndEndsOnItsOwnLater) {
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(finished_within([released, ended] {
    released.wait();  // a driver that does not return
    ended->set_value();
  }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // The work still runs; once it returns, its thread ends without anyone waiting.
  release->set_value();
  EXPECT_EQ(ended->get_future().wait_for(120s), std::future_status::ready);
}

}  // namespace
}  // namespace sentrel::link
