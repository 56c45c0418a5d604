/*
 * Portable file helpers plus OutputFile. open_file sends paths through the wide C runtime on
 * Windows; open_converter_input combines it with names_directory and file_length to vet a
 * converter's input. OutputFile keeps a randomly named temporary open from open() until commit()
 * or abandon(). It buffers small writes, remembers only the first error, and renames the temporary
 * over target_ only when nothing failed. abandon, which the destructor also calls, closes and
 * deletes the temporary. Without a successful open, write does nothing and set_permissions returns
 * false.
 */
#include "formats/file_io.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace formats {

namespace {
// Small writes gather up to 1 MiB; a single write of 64 KiB or more bypasses the buffer.
constexpr std::size_t kOutputBufferSize = 1u << 20;
constexpr std::size_t kDirectWriteSize = 1u << 16;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  // The C runtime that mingw-w64 links (msvcrt.dll) has no "x" mode: Windows refuses
  // it (EINVAL), Wine ignores it. Exclusive creation goes through _wopen instead.
  if (std::strchr(mode, 'x') != nullptr) {
    const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (file == nullptr) ::_close(fd);
    return file;
  }
  // Widens the mode byte by byte, which is enough for the ASCII mode letters.
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The bytes go in as a u8string so path reads them as UTF-8, not in the local narrow encoding.
  std::u8string u8(text.begin(), text.end());
  return std::filesystem::path(u8);
}

bool names_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  // An error, such as either path missing, counts as not the same file.
  return !ec && same;
}

void remove_stale_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory is left alone, so this never deletes an empty folder of that name.
  if (std::filesystem::is_directory(path, ec)) return;
  std::filesystem::remove(path, ec);
}

std::int64_t file_length(std::FILE* file) {
#ifdef _WIN32
  if (::_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t length = ::_ftelli64(file);
  // The position is put back to the start before returning, so the caller reads from the
  // beginning.
  if (::_fseeki64(file, 0, SEEK_SET) != 0) return -1;
#else
  if (::fseeko(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t length = ::ftello(file);
  if (::fseeko(file, 0, SEEK_SET) != 0) return -1;
#endif
  return length;
}

std::FILE* open_converter_input(const std::string& input_path, const std::filesystem::path& output_name,
                                const char* label, std::int64_t& length) {
  // Inputs from 2^31 bytes on are refused: the counts no longer fit the messages' numbers.
  constexpr std::int64_t kLargestInput = 0x7FFFFFFF;
  const auto input_name = path_from_utf8(input_path);
  // A directory is turned away before opening and gets the same message as a missing file.
  std::FILE* input = names_directory(input_name) ? nullptr : open_file(input_name, "rb");
  length = input != nullptr ? file_length(input) : -1;
  if (input == nullptr || length < 0) {
    if (input != nullptr) std::fclose(input);
    std::printf("%s%s error!\n", label, input_path.c_str());
    return nullptr;
  }
  if (length > kLargestInput) {
    std::fclose(input);
    // A refused input also clears the output of an earlier run, so no stale result stays beside
    // the refusal.
    remove_stale_file(output_name);
    std::printf("%s%s error! the file has 2 GiB or more, which cannot be converted; no output written\n", label,
                input_path.c_str());
    return nullptr;
  }
  return input;
}

std::size_t read_bytes(std::FILE* file, void* into, std::size_t size) {
  std::size_t total = 0;
  auto* out = static_cast<char*>(into);
  while (total < size) {
    const std::size_t got = std::fread(out + total, 1, size - total, file);
    // fread returns 0 at the end of the file or on an error; either ends the loop with a short
    // count.
    if (got == 0) break;
    total += got;
  }
  return total;
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::failed(int error) {
  // Only the first error number is kept; a zero errno is stored as EIO, so error() is not 0 after
  // a failure.
  if (!failed_) error_ = error != 0 ? error : EIO;
  failed_ = true;
}

bool OutputFile::open(const std::filesystem::path& target) {
  // Reopening first discards any temporary still open from an earlier open.
  abandon();
  error_ = 0;
  if (names_directory(target)) {
    error_ = EISDIR;
    return false;
  }
  std::random_device seed;
  for (int attempt = 0; attempt < 16 && file_ == nullptr; ++attempt) {
    temp_ = target;
    // The temporary is the target plus .partN, with N below 1000000, in the target's own folder so
    // the rename stays on one file system.
    temp_ += ".part" + std::to_string(seed() % 1000000u);
    // "x": fail rather than reuse a name that some other writer holds.
    errno = 0;
    file_ = open_file(temp_, "wbx");
    // Only a name clash is retried, for up to 16 names; any other error, such as a missing folder,
    // stops at once.
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  target_ = target;
  failed_ = false;
  buffer_.clear();
  // The full capacity is reserved once, so appends within 1 MiB do not reallocate.
  buffer_.reserve(kOutputBufferSize);
  return true;
}

bool OutputFile::set_permissions(std::filesystem::perms perms) {
  if (file_ == nullptr) return false;
  std::error_code ec;
  // Only the permission bits are applied; any other bits in perms are masked off.
  std::filesystem::permissions(temp_, perms & std::filesystem::perms::mask, ec);
  if (ec) failed(ec.value());
  return !ec;
}

void OutputFile::flush_buffer() {
  if (file_ == nullptr || buffer_.empty()) return;
  // After a failure the buffered bytes are dropped unwritten, as commit will report failure
  // anyway.
  if (!failed_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed(errno);
  buffer_.clear();
}

void OutputFile::write(const char* data, std::size_t size) {
  if (file_ == nullptr || failed_) return;
  // Large pieces go straight to the file; small ones are collected first.
  if (size >= kDirectWriteSize || buffer_.size() + size > kOutputBufferSize) {
    flush_buffer();
    // A piece of 100 KiB is written directly after the buffer is emptied, keeping byte order. A 10
    // KiB piece that would overflow only empties the buffer and is then collected.
    if (size >= kDirectWriteSize) {
      if (std::fwrite(data, 1, size, file_) != size) failed(errno);
      return;
    }
  }
  buffer_.append(data, size);
}

bool OutputFile::commit() {
  if (file_ == nullptr) return false;
  flush_buffer();
  // A full disk often shows only when the buffered data goes out, here.
  if (std::fflush(file_) != 0) failed(errno);
  // fclose's own result is checked as well, since it can report a write error held back until
  // then.
  if (std::fclose(file_) != 0) failed(errno);
  file_ = nullptr;
  bool ok = !failed_;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp_, target_, ec);
    if (ec) failed(ec.value());
    ok = !ec;
  }
  // On any failure the temporary is deleted, so the target stays as it was.
  if (!ok) std::filesystem::remove(temp_, ec);
  temp_.clear();
  buffer_.clear();
  // shrink_to_fit gives back the 1 MiB buffer once the file is done.
  buffer_.shrink_to_fit();
  return ok;
}

void OutputFile::abandon() {
  // Returns at once when nothing is open, so a call after commit, or a second call, does nothing.
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
  temp_.clear();
  buffer_.clear();
  buffer_.shrink_to_fit();
}

}  // namespace formats
