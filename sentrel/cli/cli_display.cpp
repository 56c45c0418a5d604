#include "sentrel/cli/cli_display.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#ifndef _WIN32
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>
#endif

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
  }
  return {};
}

CliDisplay::CliDisplay(Console& console, Options options)
    : console_(console), options_(options), answer_context_(std::make_unique<QObject>()) {
  read_answer = [this](std::function<void(std::string)> answered) {
#ifndef _WIN32
    // The line is collected as it becomes readable while the event loop runs on, so a
    // signal (Ctrl+C at the question) ends the run at once.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, answer_context_.get());
    auto line = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, line, answered = std::move(answered)] {
                       char chunk[256];
                       const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
                       if (got < 0 && errno == EINTR) return;
                       if (got > 0) line->append(chunk, static_cast<std::size_t>(got));
                       const auto end = line->find('\n');
                       if (got > 0 && end == std::string::npos) return;
                       // A line, or the end of the input: answered once.
                       notifier->setEnabled(false);
                       notifier->deleteLater();
                       answered(end == std::string::npos ? *line : line->substr(0, end));
                     });
#else
    std::string answer;
    std::getline(std::cin, answer);
    answered(answer);
#endif
  };
}

CliDisplay::~CliDisplay() = default;

// ---- progress ---------------------------------------------------------------------------

void CliDisplay::progress(const engine::Progress& p) {
  // A step starts anew when its kind or total changes, its count goes back, or the panel
  // went away in between.
  if (ended_ || p.step != step_ || p.total != total_ || p.done < done_) {
    ended_ = false;
    done_ = 0;
    last_tenth_ = -1;
    step_clock_.start();
  }
  step_ = p.step;
  done_ = p.done;
  total_ = p.total;
  // The steps with the device take time; loading, copying and saving pages take none worth
  // showing, and the search counts ports, not work.
  shown_ = p.step == engine::Step::Write || p.step == engine::Step::Read || p.step == engine::Step::Erase;
  show_progress();
}

void CliDisplay::progress_ended() {
  shown_ = false;
  ended_ = true;
  console_.clear_bar();
}

// The time left is known once a second of the step has passed (the first second says too
// little about the rate) and while pages remain.
BarState CliDisplay::bar_state(int percent) const {
  BarState state;
  state.percent = percent;
  state.label = step_label(step_);
  if (step_ != engine::Step::Write && step_ != engine::Step::Read) return state;
  if (done_ <= 0 || done_ > total_) return state;
  state.done = done_;
  state.total = total_;
  const qint64 elapsed_ms = step_clock_.elapsed();
  if (elapsed_ms >= 1000 && done_ < total_) state.left_s = elapsed_ms * (total_ - done_) / done_ / 1000;
  return state;
}

std::string bar_text(const BarState& state, int columns) {
  // The last column stays free: a character written there leaves the terminal's cursor
  // waiting to wrap.
  const int room = columns - 1;
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", std::clamp(state.percent, 0, 100));
  // The page count is measured as if done had as many digits as total, so that the bar
  // keeps its width while the count grows.
  std::string pages, pages_widest, left;
  if (state.total > 0) {
    pages = std::to_string(state.done) + "/" + std::to_string(state.total);
    pages_widest = std::to_string(state.total) + "/" + std::to_string(state.total);
  }
  if (state.left_s >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", state.left_s / 60, state.left_s % 60);
    left = text;
  }
  // The words after the bar, the most telling first (the time left before the step's name);
  // each is tried with a bar of 30 characters, then shorter ones down to 10.
  struct Tail {
    std::string text, widest;
  };
  std::vector<Tail> tails;
  const std::string label = " " + state.label;
  const auto add = [&](const std::string& before, const std::string& after) {
    tails.push_back({before + pages + after, before + pages_widest + after});
  };
  if (!pages.empty()) {
    if (!left.empty()) add(label + ", ", " pages, " + left);
    if (!left.empty()) add(" ", " pages, " + left);
    add(label + ", ", " pages");
    if (!left.empty()) add(" ", ", " + left);
    add(" ", "");
  } else {
    tails.push_back({label, label});
  }
  tails.push_back({"", ""});
  constexpr int BAR_MOST = 30, BAR_LEAST = 10;
  for (const auto& tail : tails) {
    // "[" bar "] " number tail
    const int width =
        std::min(BAR_MOST, room - 3 - static_cast<int>(std::strlen(number) + tail.widest.size()));
    if (width < BAR_LEAST) continue;
    const int filled = std::clamp(state.percent, 0, 100) * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + number + tail.text;
  }
  // No room for a bar: the percentage, with the step's name when it fits.
  const std::string plain = std::string(number) + label;
  if (static_cast<int>(plain.size()) <= room) return plain;
  return static_cast<int>(std::strlen(number)) <= room ? std::string(number) : std::string();
}

void CliDisplay::show_progress() {
  if (!shown_ || total_ <= 0 || options_.quiet) return;
  const int percent = static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(done_) * 100 / total_, 0, 100));
  const std::string label = step_label(step_);
  if (console_.is_terminal()) {
    console_.bar(bar_text(bar_state(percent), console_.columns()));
    return;
  }
  // A line for every whole ten percent reached; a completed step ends with its 100 % line.
  const int tenth = percent / 10;
  if (tenth <= last_tenth_) return;
  last_tenth_ = tenth;
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", tenth * 10);
  console_.line(std::string(number) + " " + label);
}

// ---- messages -----------------------------------------------------------------------------

// A second line (the fault in a refused file) stays a line of its own.
void CliDisplay::lines(const std::string& text) {
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    console_.line(text.substr(start, end - start));
  console_.line(text.substr(start));
}

void CliDisplay::message(const engine::Message& m) {
  const bool error = engine::severity_of(m.id) == engine::Severity::Error;
  if (!error && options_.quiet) return;
  if (m.id == engine::MessageId::FileSaved && !hidden_save_.empty() && m.detail == hidden_save_) return;
  console_.clear_bar();
  if (m.id == engine::MessageId::FileFormatError) {
    // The second line names the file and the fault.
    console_.line(engine::message_text({m.id, {}}));
    const std::string name = "'" + (file_shown_.empty() ? file_ : file_shown_) + "'";
    console_.line(name + ": " + (m.detail.empty() ? "refused" : m.detail));
    show_progress();
    return;
  }
  // "not connected" after a write frame: the device refused that page, which is said first.
  if (m.id == engine::MessageId::NotConnected && m.page >= 0)
    console_.line("the device refused page " + std::to_string(m.page));
  lines(engine::message_text(m));
  show_progress();
}

void CliDisplay::ask(engine::Question question, std::function<void(bool)> answer) {
  const std::string text = engine::question_text(question);
  if (options_.yes) {
    if (!options_.quiet) console_.line(text + " yes (--yes)");
    return answer(true);
  }
  if (!options_.stdin_terminal) {
    console_.line(text);
    console_.line("sentrel: no answer without a terminal; give --yes to confirm");
    return answer(false);
  }
  console_.clear_bar();
  put(stderr, text + " [y/N] ");
  read_answer([this, answer = std::move(answer)](std::string reply) {
    std::transform(reply.begin(), reply.end(), reply.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool ok = reply == "y" || reply == "yes";
    if (!ok) console_.line("sentrel: not confirmed; nothing was sent");
    answer(ok);
  });
}

void CliDisplay::choose_file(engine::FileRole role, std::function<void(std::string)> chosen) {
  chosen(role == engine::FileRole::Save && !save_file_.empty() ? save_file_ : file_);
}

void CliDisplay::link_state(engine::LinkState state) {
  const bool linked = state != engine::LinkState::Unlinked;
  if (link_known_ && linked == linked_) return;
  link_known_ = true;
  linked_ = linked;
  if (options_.quiet) return;
  std::string text = linked ? "Device is linked" : "Device is unlinked";
  if (linked && linked_port) {
    const std::string port = linked_port();
    if (!port.empty()) text += " on " + port;
  }
  console_.line(text);
}

void CliDisplay::operation_ended(const engine::Result& result) {
  if (on_finished) on_finished(result);
}

}  // namespace sentrel::cli
