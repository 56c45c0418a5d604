/*
 * ProgressPrinter's slow path formats a new line when the value changes. It drains the buffer when
 * the next line would overflow it, appends the line, and on a change writes and flushes.
 */
#include "formats/console_progress.h"

#include <cstring>

namespace formats {

void ProgressPrinter::print_slow(long long value) {
  const bool changed = value != shown_;
  if (changed) {
    const int size = std::snprintf(line_, sizeof line_, "finshed %3lld%% \r", value);
    // A failed snprintf leaves the line empty, so nothing is appended.
    line_size_ = size > 0 ? static_cast<std::size_t>(size) : 0;
    shown_ = value;
  }
  if (used_ + line_size_ > kBufferSize) {
    std::fwrite(buffer_, 1, used_, to_);
    used_ = 0;
  }
  std::memcpy(buffer_ + used_, line_, line_size_);
  used_ += line_size_;
  if (changed) finish();
}

void ProgressPrinter::finish() {
  if (used_ > 0) std::fwrite(buffer_, 1, used_, to_);
  used_ = 0;
  std::fflush(to_);
}

}  // namespace formats
