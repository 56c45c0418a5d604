/*
 * Inspects a candidate input file. file_kind classifies it by status, and open_regular_file opens
 * it only when what was opened is a regular file. check_all_records streams 64 KiB pieces into
 * RecordChecker, a byte-at-a-time state machine that tracks line, column and whether the current
 * record is all 'F', and keeps only the first problem. verdict then calls finish to settle the
 * last line. binary_used_records finds the last byte that is not 0xFF; is_valid_utf8 and
 * is_hex_text check strings in memory.
 */
#include "formats/input_check.h"

#include <algorithm>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "formats/file_io.h"
#include "formats/record_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace formats {

namespace {

// Both readers work in 64 KiB pieces, so memory use does not grow with the file.
constexpr std::size_t kReadPiece = 1u << 16;

bool is_upper_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A byte as a message shows it: 'g' for a visible character, else its code.
std::string shown(unsigned char c) {
  if (c == ' ') return "a space";
  // Printable ASCII other than space is quoted; anything else shows as its code, so a tab becomes
  // byte 0x09.
  if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char digits[] = "0123456789ABCDEF";
  return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  switch (status.type()) {
    case std::filesystem::file_type::regular: return FileKind::Regular;
    case std::filesystem::file_type::directory: return FileKind::Directory;
    case std::filesystem::file_type::fifo: return FileKind::Fifo;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return FileKind::Device;
    case std::filesystem::file_type::socket: return FileKind::Socket;
    case std::filesystem::file_type::not_found: return FileKind::Missing;
    // A status error other than not found also counts as Missing; an unlisted type read without
    // error is Other.
    default: return ec ? FileKind::Missing : FileKind::Other;
  }
}

const char* file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::Missing: return "no such file";
    case FileKind::Regular: return "a file";
    case FileKind::Directory: return "a folder";
    case FileKind::Fifo: return "a named pipe (FIFO)";
    case FileKind::Device: return "a device";
    case FileKind::Socket: return "a socket";
    case FileKind::Other: break;
  }
  return "not a regular file";
}

std::FILE* open_regular_file(const std::filesystem::path& path) {
#ifdef _WIN32
  if (file_kind(path) != FileKind::Regular) return nullptr;
  return open_file(path, "rb");
#else
  // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at once; the file is
  // then judged by what was opened, not by what the name showed a moment before.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // errno is set to EINVAL so that a caller reporting errno, such as check_all_records, gives a
    // reason for a file that is not regular.
    errno = EINVAL;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode comes back once the file is known to be regular, so later reads wait as usual.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  // When fdopen fails, no FILE owns the descriptor, so it is closed here.
  if (file == nullptr) ::close(fd);
  return file;
#endif
}

// ---- the record check ---------------------------------------------------------------------

void RecordChecker::fail(const std::string& what) {
  if (problem_.empty()) problem_ = "line " + std::to_string(line_) + what;
}

void RecordChecker::feed(std::string_view bytes) {
  // The loop stops at the first fault, so bytes after it are never judged.
  for (std::size_t i = 0; i < bytes.size() && problem_.empty(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case State::Digits:
        if (is_upper_hex(c)) {
          all_f_ = all_f_ && c == 'F';
          // After the 16th digit only a CR is accepted.
          if (++column_ == static_cast<int>(RECORD_CHARS)) state_ = State::AfterDigits;
        } else if (column_ == 0 && c == '\r' && records_ > 0) {
          // A CR at the start of a line after at least one record may begin the one empty line
          // allowed at the end; on the first line it is a fault.
          state_ = State::BlankCr;  // an empty line: allowed only as the file's end
        } else if (c == '\r' || c == '\n') {
          fail(column_ == 0 ? ": empty; a record has 16 characters"
                            : ": " + std::to_string(column_) + " characters; a record has 16");
        } else {
          fail(": character " + std::to_string(column_ + 1) + " is " + shown(c) +
               ", not an uppercase hexadecimal digit (0-9, A-F)");
        }
        break;
      case State::AfterDigits:
        if (c == '\r') {
          state_ = State::AfterCr;
        } else if (c == '\n') {
          fail(" ends with LF alone; every record ends with CR LF");
        } else {
          fail(": more than 16 characters; a record has 16");
        }
        break;
      case State::AfterCr:
        if (c != '\n') {
          fail(" ends with CR alone; every record ends with CR LF");
          break;
        }
        ++records_;
        // used_ advances only on records that are not all 'F': after 1234567890ABCDEF then
        // FFFFFFFFFFFFFFFF, records_ is 2 and used_ stays 1.
        if (!all_f_) used_ = records_;
        ++line_;
        column_ = 0;
        // Reset for the next line: column 0, and all_f_ true until a digit other than F appears.
        all_f_ = true;
        state_ = State::Digits;
        break;
      case State::BlankCr:
        if (c == '\n') {
          state_ = State::BlankEnd;
        } else {
          fail(": empty; a record has 16 characters");
        }
        break;
      // Any byte after the trailing empty line is a fault; only the end of input may follow it.
      case State::BlankEnd:
        fail(": empty; a record has 16 characters");
        break;
    }
  }
}

bool RecordChecker::finish() {
  if (!problem_.empty()) return false;
  switch (state_) {
    case State::Digits:
      // Input that ends partway through a line is reported with its digit count; input with no
      // record at all fails, while input ending right after a CR LF passes.
      if (column_ > 0) {
        fail(": " + std::to_string(column_) + " characters; a record has 16");
      } else if (records_ == 0) {
        problem_ = "the file holds no record";
      }
      break;
    case State::AfterDigits:  // the last record without its CR LF
      ++records_;
      if (!all_f_) used_ = records_;
      state_ = State::Digits;
      column_ = 0;
      break;
    case State::AfterCr:
    case State::BlankCr:
      fail(" ends with CR alone; every record ends with CR LF");
      break;
    case State::BlankEnd:
      break;
  }
  return problem_.empty();
}

namespace {

// What a checker that has seen the whole file says.
RecordCheckResult verdict(RecordChecker& checker) {
  RecordCheckResult result;
  // finish runs before the counts are read, since a last record without CR LF is counted only
  // there.
  result.passed = checker.finish();
  result.problem = checker.problem();
  result.records = checker.records();
  result.used_records = checker.used_records();
  return result;
}

}  // namespace

RecordCheckResult check_record_bytes(std::string_view bytes) {
  RecordChecker checker;
  checker.feed(bytes);
  return verdict(checker);
}

RecordCheckResult check_all_records(const std::filesystem::path& path) {
  RecordCheckResult result;
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) {
    result.problem = "cannot read the file: " + error_text(errno);
    return result;
  }
  RecordChecker checker;
  std::vector<char> piece(kReadPiece);
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
    if (got > 0) checker.feed(std::string_view(piece.data(), got));
    // A short read means end of file or an error; ferror below tells which.
    if (checker.failed() || got < piece.size()) break;
  }
  const bool read_error = std::ferror(file) != 0;
  // errno is taken before fclose, which may change it.
  const int error = errno;
  std::fclose(file);
  // When the checker had already failed, its problem stays the reason even if a read error
  // followed.
  if (read_error && !checker.failed()) {
    result.problem = "cannot read the file: " + error_text(error);
    return result;
  }
  return verdict(checker);
}

std::optional<std::int64_t> binary_used_records(const std::filesystem::path& path) {
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return std::nullopt;
  std::vector<unsigned char> piece(kReadPiece);
  std::int64_t offset = 0;
  std::int64_t last_used_end = 0;  // one past the last byte that is not 0xFF
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
    // Scans each piece backward for its last byte that is not 0xFF; a later piece that has one
    // replaces the earlier result.
    for (std::size_t i = got; i > 0; --i) {
      if (piece[i - 1] != 0xFF) {
        last_used_end = offset + static_cast<std::int64_t>(i);
        break;
      }
    }
    offset += static_cast<std::int64_t>(got);
    if (got < piece.size()) break;
  }
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) return std::nullopt;
  // Rounds up to whole 8-byte records: last_used_end 9 gives 2, and an empty file or one of only
  // 0xFF gives 0.
  return (last_used_end + 7) / 8;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int more = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 are left to the final else and rejected, since they could only
      // start overlong two-byte forms.
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The lead needs more bytes after it: with 2 bytes left and more equal to 2, the sequence is
    // cut short.
    if (text.size() - i <= static_cast<std::size_t>(more)) return false;  // cut short
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

bool is_hex_text(std::string_view text) {
  // An empty text passes, since all_of over no characters is true.
  return std::all_of(text.begin(), text.end(), [](char c) { return is_upper_hex(static_cast<unsigned char>(c)); });
}

}  // namespace formats
