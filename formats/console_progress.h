// The converters' progress lines, "finshed %3d%% \r", one per block or record. A large
// input prints millions of them, so they are collected and written to the console in
// large pieces; the console is flushed whenever the value shown changes, so a visible
// console still moves along.
#pragma once

#include <cstdio>

namespace formats {

class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::FILE* to = stdout) : to_(to) {}
  ~ProgressPrinter() { finish(); }
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  void print(long long value) {
    if (value == shown_ && used_ + line_size_ <= kBufferSize) {
      for (std::size_t k = 0; k < line_size_; ++k) buffer_[used_ + k] = line_[k];
      used_ += line_size_;
      return;
    }
    print_slow(value);
  }
  // Writes out what is held and flushes; call before printing anything else.
  void finish();

 private:
  void print_slow(long long value);
  static constexpr std::size_t kBufferSize = 1u << 16;
  std::FILE* to_;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
  long long shown_ = -1;
  char line_[48] = {};
  std::size_t line_size_ = 0;
};

}  // namespace formats
