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
#include "sentrel/engine/operations.h"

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
  Error send(std::string_view frame) override {
    if (fail_sends > 0) {
      --fail_sends;
      log.push_back("send failed");
      return {Cause::LinkLost, failure};
    }
    frames.emplace_back(frame);
    log.push_back("send " + std::string(frame));
    return {};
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
  int fail_sends = 0;               // the next n sends fail with failure
  std::string failure = "The serial port is not open.";
};

class FakeDisplay : public Display {
 public:
  void progress(const Progress& p) override {
    panel_visible = true;
    steps.push_back(p);
    progress_value = p.bar;
    progress_max = p.total;
    if (!p.caption.empty()) {
      captions.push_back(p.caption);
      log.push_back("caption " + p.caption);
    }
  }
  void progress_ended() override {
    if (panel_visible) log.push_back("panel hidden");
    panel_visible = false;
  }
  void message(const Message& m) override {
    messages.push_back(m);
    log.push_back("message " + message_text(m));
  }
  void ask(Question question, std::function<void(bool)> answer) override {
    questions.push_back(question);
    log.push_back("ask");
    if (hold_answers) {
      pending_answer = std::move(answer);
      return;
    }
    answer(confirm_answer);
  }
  void choose_file(FileRole role, std::function<void(std::string)> chosen) override {
    roles.push_back(role);
    filters.push_back(file_filter(role));
    log.push_back(std::string("choose ") + file_filter(role));
    const std::string path = role == FileRole::Save ? save_file : open_file;
    if (hold_answers) {
      pending_file = [chosen = std::move(chosen), path] { chosen(path); };
      return;
    }
    chosen(path);
  }
  void link_state(LinkState state) override {
    link = state;
    log.push_back("link " + std::to_string(static_cast<int>(state)));
  }
  void operation_started(Task task) override {
    started.push_back(task);
    log.push_back("started");
  }
  void operation_ended(const Result& result) override {
    outcomes.push_back(result.outcome);
    results.push_back(result);
    log.push_back("ended");
  }

  // The ids of the messages shown, in order.
  std::vector<MessageId> ids() const {
    std::vector<MessageId> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(message_text(m));
    return out;
  }
  bool download_enabled() const { return link == LinkState::Ready; }

  // Recorded state.
  bool panel_visible = false;
  int progress_value = 0;
  int progress_max = 0;
  std::vector<Progress> steps;
  std::vector<std::string> captions;
  std::vector<Message> messages;
  std::vector<FileRole> roles;
  std::vector<Question> questions;
  std::vector<std::string> filters;  // the dialogs' filters, in order
  LinkState link = LinkState::Unlinked;
  std::vector<Outcome> outcomes;
  std::vector<Result> results;   // every operation's result, in order
  std::vector<Task> started;     // every operation's start, in order
  std::vector<std::string> log;

  // Answers: given at once, or held until the test answers (pending_answer/pending_file).
  bool confirm_answer = true;
  std::string open_file;
  std::string save_file;
  bool hold_answers = false;
  std::function<void(bool)> pending_answer;
  std::function<void()> pending_file;
};

// The program around the operations, where a test uses none of it: no converters (a start
// is recorded and never ends).
class NoHost : public Host {
 public:
  void start_program(const std::string& program, const std::vector<std::string>&,
                     std::function<void(bool)>) override {
    started.push_back(program);
  }
  std::string converter_path(const std::string&) override { return {}; }
  std::string page_image_path() override { return {}; }

  std::vector<std::string> started;
};

}  // namespace sentrel::engine::testing
