// Test doubles for the engine's boundaries: a Link that records every frame, threshold,
// flush and timer call, and a Display that records what the user would see. Header only;
// tests of any folder may use them (link target sentrel_engine_testing).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/link.h"

namespace sentrel::engine::testing {

class FakeLink : public Link {
 public:
  void set_threshold(int characters) override {
    thresholds.push_back(characters);
    log.push_back("threshold " + std::to_string(characters));
  }
  std::string flush() override {
    ++flushes;
    log.push_back("flush");
    return std::exchange(unread, {});
  }
  void send(std::string_view frame) override {
    if (fail_sends > 0) {
      --fail_sends;
      log.push_back("send failed");
      throw LinkError(failure);
    }
    frames.emplace_back(frame);
    log.push_back("send " + std::string(frame));
  }
  void arm_reply_timer(int milliseconds) override {
    timer = milliseconds;
    log.push_back("arm " + std::to_string(milliseconds));
  }
  void disarm_reply_timer() override {
    timer = 0;
    log.push_back("disarm");
  }

  std::string last_frame() const { return frames.empty() ? std::string() : frames.back(); }
  int last_threshold() const { return thresholds.empty() ? 0 : thresholds.back(); }
  void clear() {
    frames.clear();
    thresholds.clear();
    log.clear();
    flushes = 0;
  }

  std::vector<std::string> frames;  // every frame sent, in order
  std::vector<int> thresholds;
  std::vector<std::string> log;     // every call, in order
  int flushes = 0;
  std::string unread;               // received text the next flush discards
  int timer = 0;                    // the armed interval, 0 when disarmed
  int fail_sends = 0;               // the next n sends throw LinkError(failure)
  std::string failure = "The serial port is not open.";
};

class FakeDisplay : public Display {
 public:
  struct Message {
    std::string text;
    Icon icon;
    bool operator==(const Message&) const = default;
  };
  struct Picture {
    int type;
    int text_picture;
    int button_picture;
    bool operator==(const Picture&) const = default;
  };

  void set_progress_visible(bool visible) override {
    panel_visible = visible;
    log.push_back(visible ? "panel shown" : "panel hidden");
  }
  void set_bar_visible(bool visible) override { bar_visible = visible; }
  void set_progress(int value, int max) override {
    progress_value = value;
    progress_max = max;
    progress.emplace_back(value, max);
  }
  void set_caption(const std::string& text) override {
    captions.push_back(text);
    log.push_back("caption " + text);
  }
  void set_process_picture(int picture) override { process_picture = picture; }
  void set_process_picture_visible(bool visible) override { process_picture_visible = visible; }

  void message_box(const std::string& text, Icon icon) override {
    messages.push_back({text, icon});
    log.push_back("message " + text);
    if (during_modal) during_modal();
  }
  bool confirm(const std::string& text) override {
    log.push_back("confirm " + text);
    if (during_modal) during_modal();
    return confirm_answer;
  }
  int picture_message(int type, int text_picture, int button_picture) override {
    pictures.push_back({type, text_picture, button_picture});
    log.push_back("picture " + std::to_string(type) + "," + std::to_string(text_picture) + "," +
                  std::to_string(button_picture));
    if (during_modal) during_modal();
    return picture_answer;
  }

  void set_download_enabled(bool enabled) override {
    download_enabled = enabled;
    log.push_back(enabled ? "download enabled" : "download disabled");
  }
  void set_link_state(int picture) override { link_state = picture; }

  std::string choose_open_file(const std::string& filter) override {
    filters.push_back(filter);
    if (during_modal) during_modal();
    return open_file;
  }
  std::string choose_save_file(const std::string& filter) override {
    filters.push_back(filter);
    if (during_modal) during_modal();
    return save_file;
  }
  void process_events() override {
    ++events_processed;
    if (during_events) during_events();
  }
  void finished(Outcome outcome) override {
    outcomes.push_back(outcome);
    log.push_back("finished");
  }

  // Recorded state.
  bool panel_visible = false;
  bool bar_visible = true;
  int progress_value = 0;
  int progress_max = 0;
  std::vector<std::pair<int, int>> progress;
  std::vector<std::string> captions;
  int process_picture = 0;
  bool process_picture_visible = true;
  std::vector<Message> messages;
  std::vector<Picture> pictures;
  bool download_enabled = false;
  int link_state = 0;
  std::vector<std::string> filters;
  std::vector<Outcome> outcomes;
  std::vector<std::string> log;
  int events_processed = 0;

  // Answers and hooks.
  bool confirm_answer = true;
  int picture_answer = ANSWER_OK;
  std::string open_file;
  std::string save_file;
  std::function<void()> during_modal;   // runs while a modal box or dialog is open
  std::function<void()> during_events;  // runs when pending window events are let through
};

}  // namespace sentrel::engine::testing
