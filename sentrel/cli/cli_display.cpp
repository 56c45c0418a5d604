#include "sentrel/cli/cli_display.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include <QTimer>

namespace sentrel::cli {

namespace engine = sentrel::engine;

std::string picture_text(int picture) {
  switch (picture) {
    case engine::PIC_CONNECTION_OK:
      return "Connection OK";
    case engine::PIC_NOT_CONNECTED:
      return "Your Alveron is not connected. Please check and try again.";
    case engine::PIC_DOWNLOAD_FINISHED:
      return "Download finished";
    case engine::PIC_UNLINKED:
      return "Device is unlinked";
    case engine::PIC_LINKED:
      return "Device is linked";
    case engine::PIC_EXIT_QUESTION:
      return "Are you sure you want to exit?";
    case engine::PIC_WRITING:
      return "Writing data...";
    default:
      return {};
  }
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

void CliDisplay::new_step() {
  last_tenth_ = -1;
  pages_at_step_start_ = pages_sent ? pages_sent() : 0;
  step_clock_.start();
}

// The panel is hidden: the step's last line is written now, and its 100 % once it is
// known that the step ended well. The engine hides the panel when the last page is done
// (the bar then stands one page short) and also when a chain fails.
void CliDisplay::close_step() {
  if (console_.is_terminal() || searching_) return;
  write_progress_line();
  if (last_tenth_ >= 0 && last_tenth_ < 10) {
    step_open_ = true;
    open_label_ = step_label();
  }
}

void CliDisplay::finish_step(bool completed) {
  if (!step_open_) return;
  step_open_ = false;
  if (completed && !options_.quiet) console_.line("100%" + (open_label_.empty() ? "" : " " + open_label_));
}

void CliDisplay::set_progress_visible(bool visible) {
  if (visible && !panel_visible_) {
    finish_step(true);
    new_step();
  }
  if (!visible && panel_visible_) close_step();
  panel_visible_ = visible;
  if (visible) {
    show_progress();
  } else {
    console_.clear_bar();
  }
}

void CliDisplay::set_bar_visible(bool) {}

void CliDisplay::set_progress(int value, int max) {
  if (max != max_) new_step();
  value_ = value;
  max_ = max;
  show_progress();
}

void CliDisplay::set_caption(const std::string& text) {
  caption_ = text;
  show_progress();
}

void CliDisplay::set_process_picture(int picture) { picture_ = picture; }

void CliDisplay::set_process_picture_visible(bool visible) { picture_visible_ = visible; }

// The caption without the percentage or count it ends with; the "Writing data..." picture
// names the step when the caption is a bare percentage.
std::string CliDisplay::step_label() const {
  std::string label = caption_;
  while (!label.empty() && (std::isdigit(static_cast<unsigned char>(label.back())) ||
                            label.back() == '%' || label.back() == ' ')) {
    label.pop_back();
  }
  if (label.empty() && picture_ == engine::PIC_WRITING) label = picture_text(picture_);
  return label;
}

void CliDisplay::show_progress() {
  if (!panel_visible_ || searching_ || max_ <= 0 || options_.quiet) return;
  const int percent = static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(value_) * 100 / max_, 0, 100));
  const std::string label = step_label();
  if (console_.is_terminal()) {
    constexpr int WIDTH = 30;
    const int filled = percent * WIDTH / 100;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    console_.bar("[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] " + number +
                 (label.empty() ? "" : " " + label) + transfer_state());
    return;
  }
  // Lines are written once the engine has returned to the event loop, when the bar, the
  // caption and the picture of the step agree.
  if (line_scheduled_) return;
  line_scheduled_ = true;
  QTimer::singleShot(0, &timer_context_, [this] { write_progress_line(); });
}

// ", 936/2080 pages, 0:20 left" while pages go to or come from the device in this step
// (the bar of an erase or of saving a file counts no pages).
std::string CliDisplay::transfer_state() const {
  if (!pages_sent) return {};
  const long long done = pages_sent() - pages_at_step_start_;
  if (done <= 0 || done > max_) return {};
  std::string text = ", " + std::to_string(done) + "/" + std::to_string(max_) + " pages";
  const qint64 elapsed_ms = step_clock_.elapsed();
  // The first second says too little about the rate.
  if (elapsed_ms >= 1000 && done < max_) {
    const long long left_s = elapsed_ms * (max_ - done) / done / 1000;
    char left[32];
    std::snprintf(left, sizeof left, ", %lld:%02lld left", left_s / 60, left_s % 60);
    text += left;
  }
  return text;
}

void CliDisplay::write_progress_line() {
  if (!line_scheduled_) return;
  line_scheduled_ = false;
  if (!panel_visible_ || searching_ || max_ <= 0 || options_.quiet) return;
  const int percent = static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(value_) * 100 / max_, 0, 100));
  const int tenth = percent / 10;
  if (tenth < last_tenth_) new_step();
  if (tenth == last_tenth_) return;
  last_tenth_ = tenth;
  const std::string label = step_label();
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", tenth * 10);
  console_.line(std::string(number) + (label.empty() ? "" : " " + label));
}

// ---- messages -----------------------------------------------------------------------------

void CliDisplay::message_box(const std::string& text, engine::Icon icon) {
  write_progress_line();
  finish_step(icon != engine::Icon::Error);
  if (icon == engine::Icon::Error) failure_reported_ = true;
  // A second line (the fault in a refused file) stays a line of its own.
  if (icon == engine::Icon::Error || !options_.quiet) {
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      console_.line(text.substr(start, end - start));
    console_.line(text.substr(start));
  }
  show_progress();
}

bool CliDisplay::confirm(const std::string& text) {
  if (options_.yes) {
    if (!options_.quiet) console_.line(text + " yes (--yes)");
    return true;
  }
  if (!options_.stdin_terminal) {
    console_.line(text);
    console_.line("sentrel: no answer without a terminal; give --yes to confirm");
    failure_reported_ = true;
    return false;
  }
  console_.clear_bar();
  std::fputs((text + " [y/N] ").c_str(), stderr);
  std::fflush(stderr);
  std::string answer = read_answer();
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool ok = answer == "y" || answer == "yes";
  if (!ok) console_.line("sentrel: not confirmed; nothing was sent");
  return ok;
}

int CliDisplay::picture_message(int type, int text_picture, int) {
  write_progress_line();
  finish_step(type != engine::MSG_ERROR);
  if (type == engine::MSG_ERROR) failure_reported_ = true;
  if (type == engine::MSG_ERROR || !options_.quiet) console_.line(picture_text(text_picture));
  // "not connected" also ends a search without a device; after a write header it means
  // that the device refused the page.
  if (type == engine::MSG_ERROR && text_picture == engine::PIC_NOT_CONNECTED && !searching_ &&
      refused_page) {
    if (const int page = refused_page(); page >= 0)
      console_.line("the device refused page " + std::to_string(page));
  }
  show_progress();
  // Nobody answers: a question gets its cautious answer, the others their OK.
  return type == engine::MSG_QUESTION ? engine::ANSWER_NO : engine::ANSWER_OK;
}

void CliDisplay::set_download_enabled(bool) {}

void CliDisplay::set_link_state(int picture) {
  if (picture == link_state_) return;
  link_state_ = picture;
  if (options_.quiet) return;
  const std::string text = picture_text(picture);
  if (!text.empty()) console_.line(text);
}

std::string CliDisplay::choose_open_file(const std::string&) { return file_; }

std::string CliDisplay::choose_save_file(const std::string&) {
  return save_file_.empty() ? file_ : save_file_;
}

void CliDisplay::finished(engine::Outcome outcome) {
  finish_step(outcome == engine::Outcome::Completed);
  if (on_finished) on_finished(outcome);
}

}  // namespace sentrel::cli
