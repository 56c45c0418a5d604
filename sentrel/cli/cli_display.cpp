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

void CliDisplay::new_step() { last_tenth_ = -1; }

void CliDisplay::set_progress_visible(bool visible) {
  if (visible && !panel_visible_) new_step();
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
  if (!panel_visible_ || searching_ || max_ <= 0) return;
  const int percent = static_cast<int>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(value_) * 100 / max_, 0, 100));
  const std::string label = step_label();
  if (console_.is_terminal()) {
    constexpr int WIDTH = 30;
    const int filled = percent * WIDTH / 100;
    char number[16];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    console_.bar("[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] " + number +
                 (label.empty() ? "" : " " + label));
    return;
  }
  // Lines are written once the engine has returned to the event loop, when the bar, the
  // caption and the picture of the step agree.
  if (line_scheduled_) return;
  line_scheduled_ = true;
  QTimer::singleShot(0, &timer_context_, [this] { write_progress_line(); });
}

void CliDisplay::write_progress_line() {
  if (!line_scheduled_) return;
  line_scheduled_ = false;
  if (!panel_visible_ || searching_ || max_ <= 0) return;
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
  if (icon == engine::Icon::Error) failure_reported_ = true;
  console_.line(text);
  show_progress();
}

bool CliDisplay::confirm(const std::string& text) {
  if (options_.yes) {
    console_.line(text + " yes (--yes)");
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
  if (type == engine::MSG_ERROR) failure_reported_ = true;
  console_.line(picture_text(text_picture));
  show_progress();
  // Nobody answers: a question gets its cautious answer, the others their OK.
  return type == engine::MSG_QUESTION ? engine::ANSWER_NO : engine::ANSWER_OK;
}

void CliDisplay::set_download_enabled(bool) {}

void CliDisplay::set_link_state(int picture) {
  if (picture == link_state_) return;
  link_state_ = picture;
  std::string text = picture_text(picture);
  if (picture == engine::PIC_LINKED && linked_port) {
    const std::string port = linked_port();
    if (!port.empty()) text += " on " + port;
  }
  if (!text.empty()) console_.line(text);
}

std::string CliDisplay::choose_open_file(const std::string&) { return file_; }

std::string CliDisplay::choose_save_file(const std::string&) { return file_; }

void CliDisplay::finished(engine::Outcome outcome) {
  if (on_finished) on_finished(outcome);
}

}  // namespace sentrel::cli
