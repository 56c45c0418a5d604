// An in-memory device behind the Link interface: 4096 pages of 1024 "F", answering the
// commands as the device does. Replies are not delivered while the engine sends; they wait
// until the test runs the "event loop" with deliver(), which hands them to the engine one
// by one, like the port's receive notifications.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sentrel/engine/engine.h"
#include "sentrel/engine/link.h"
#include "sentrel/engine/testing/fakes.h"

namespace sentrel::engine::testing {

class FakeDevice : public FakeLink {
 public:
  static constexpr int PAGES = 4096;

  FakeDevice() : flash(PAGES, std::string(1024, 'F')) {}

  void attach(Engine& engine) { engine_ = &engine; }

  Error send(std::string_view frame) override {
    if (Error error = FakeLink::send(frame)) return error;
    answer(std::string(frame));
    return {};
  }
  std::string flush() override {
    std::string discarded = FakeLink::flush();
    for (const auto& reply : replies) discarded += reply;
    replies.clear();  // unread received text is dropped
    return discarded;
  }

  // Hands the waiting replies to the engine until none is left (or max deliveries).
  // Returns the number delivered.
  int deliver(int max = 1 << 20) {
    int delivered = 0;
    for (;;) {
      if (replies.empty() || delivered >= max) break;
      std::string reply = std::move(replies.front());
      replies.pop_front();
      timer = 0;  // every reply disarms the reply timer
      engine_->on_device_reply(reply);
      ++delivered;
    }
    return delivered;
  }

  std::vector<std::string> flash;
  std::deque<std::string> replies;
  std::vector<int> erase_progress = {0, 25, 50, 75, 100};
  int refuse_header = 0;  // answer "$ER*" to the nth write header (from 1), 0: never
  int corrupt_page = -1;  // this page is acknowledged but stored with its first character changed
  int headers_seen = 0;

 private:
  static int page_number(const std::string& digits) {
    if (digits.size() != 4) return -1;
    int page = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      page = page * 10 + (c - '0');
    }
    return page < PAGES ? page : -1;
  }

  void answer(const std::string& frame) {
    if (frame.size() < 2 || frame.front() != '$' || frame.back() != '*') return reply("$ER*");
    const std::string body = frame.substr(1, frame.size() - 2);
    if (write_page_ >= 0 && body.rfind("GPRMC", 0) != 0) {
      const int page = write_page_;
      write_page_ = -1;
      if (body.size() != 1024) return reply("$ER*");
      flash[static_cast<std::size_t>(page)] = body;
      if (page == corrupt_page) flash[static_cast<std::size_t>(page)][0] = body[0] == '0' ? '1' : '0';
      return reply("$OK*");
    }
    write_page_ = -1;
    if (body == "GPRMCSET") return reply("$OK*");
    if (body.rfind("GPRMCREAD,", 0) == 0) {
      const int page = page_number(body.substr(10));
      if (page < 0) return reply("$ER*");
      return reply("$OK*," + flash[static_cast<std::size_t>(page)] + "*");
    }
    if (body.rfind("GPRMCWRITE,", 0) == 0) {
      const int page = page_number(body.substr(11));
      ++headers_seen;
      if (page < 0 || headers_seen == refuse_header) return reply("$ER*");
      write_page_ = page;
      return reply("$OK*");
    }
    if (body.rfind("GPRMCDEL", 0) == 0 && body.size() == 17 && body[12] == '-') {
      const int first = page_number(body.substr(8, 4));
      const int last = page_number(body.substr(13, 4));
      if (first < 0 || last < first) return reply("$ER*");
      for (int p = first; p <= last; ++p) flash[static_cast<std::size_t>(p)] = std::string(1024, 'F');
      for (int percent : erase_progress) {
        std::string digits = std::to_string(percent);
        reply("$" + std::string(3 - digits.size(), '0') + digits + "*");
      }
      return reply("$OK!*");
    }
    reply("$ER*");
  }

  void reply(std::string text) { replies.push_back(std::move(text)); }

  Engine* engine_ = nullptr;
  int write_page_ = -1;
};

}  // namespace sentrel::engine::testing
