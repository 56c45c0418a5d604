#include "sentrel/cli/cli_display.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace sentrel::cli {

namespace engine = sentrel::engine;

std::string step_label(engine::Step step) {
  switch (step) {
    case engine::Step::Search: return "Searching";
    case engine::Step::Convert: return "Converting";
    case engine::Step::Load: return "Loading pages";
    case engine::Step::Copy: return "Copying pages";
    case engine::Step::Write: return "Writing data...";
    case engine::Step::Read: return "Reading pages";
    case engine::Step::Erase: return "Erasing";
    case engine::Step::Save: return "Saving";
  }
  return {};
}

CliDisplay::CliDisplay(Console& console, Options options)
    : console_(console), options_(options) {
  read_answer = [] {
    std::string answer;
    std::getline(std::cin, answer);
    return answer;
  };
}

// ---- progress ---------------------------------------------------------------------------

void CliDisplay::progress(const engine::Progress& p) {
  if (searching_ || p.step == engine::Step::Search || p.step == engine::Step::Convert) return;
  if (!shown_ || p.step != step_ || p.total != total_) last_tenth_ = -1;
  shown_ = true;
  step_ = p.step;
  done_ = p.done;
  total_ = p.total;
  show_progress();
}

void CliDisplay::progress_ended() {
  shown_ = false;
  console_.clear_bar();
}

void CliDisplay::show_progress() {
  if (!shown_ || total_ <= 0) return;
  const int percent = static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(done_) * 100 / total_, 0, 100));
  const std::string label = step_label(step_);
  if (console_.is_terminal()) {
    constexpr int WIDTH = 30;
    const int filled = percent * WIDTH / 100;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    console_.bar("[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] " + number +
                 " " + label);
    return;
  }
  const int tenth = percent / 10;
  if (tenth <= last_tenth_) return;
  last_tenth_ = tenth;
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", tenth * 10);
  console_.line(std::string(number) + " " + label);
}

// ---- messages -----------------------------------------------------------------------------

void CliDisplay::message(const engine::Message& m) {
  if (engine::severity_of(m.id) == engine::Severity::Error) failure_reported_ = true;
  // The page goes first: the program's own text stays the last line of a failed run.
  if (m.id == engine::MessageId::NotConnected && m.page >= 0)
    console_.line("sentrel: the device refused page " + std::to_string(m.page));
  console_.line(engine::message_text(m));
  show_progress();
}

void CliDisplay::ask(engine::Question, std::function<void(bool)> answer) {
  const std::string text = "are you sure erase all data?";
  if (options_.yes) {
    console_.line(text + " yes (--yes)");
    return answer(true);
  }
  if (!options_.stdin_terminal) {
    console_.line(text);
    console_.line("sentrel: no answer without a terminal; give --yes to confirm");
    failure_reported_ = true;
    return answer(false);
  }
  console_.clear_bar();
  std::fputs((text + " [y/N] ").c_str(), stderr);
  std::fflush(stderr);
  std::string reply = read_answer();
  std::transform(reply.begin(), reply.end(), reply.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool ok = reply == "y" || reply == "yes";
  if (!ok) console_.line("sentrel: not confirmed; nothing was sent");
  answer(ok);
}

void CliDisplay::choose_file(engine::FileRole, std::function<void(std::string)> chosen) {
  chosen(file_);
}

void CliDisplay::link_state(engine::LinkState state) {
  const bool linked = state != engine::LinkState::Unlinked;
  if (link_known_ && linked == linked_) return;
  link_known_ = true;
  linked_ = linked;
  console_.line(linked ? "Device is linked" : "Device is unlinked");
}

void CliDisplay::operation_ended(engine::Outcome outcome) {
  if (on_finished) on_finished(outcome);
}

}  // namespace sentrel::cli
