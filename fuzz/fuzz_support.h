// Shared by the fuzz targets: a scratch file in a memory-backed folder for the
// functions that work on paths, and a check that stops the run on a broken rule in every
// build (assert() is compiled out of release builds).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define FUZZ_GETPID _getpid
#else
#include <unistd.h>
#define FUZZ_GETPID getpid
#endif

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition);   \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzzing {

// A folder of this process's own under /dev/shm (or the system's temporary folder), made
// once and removed when the process ends; parallel fuzz jobs never share a scratch file.
// The path is never destroyed, so that the removal at exit can still read it.
inline const std::filesystem::path& scratch_folder();

inline void remove_scratch_folder() {
  std::error_code error;
  std::filesystem::remove_all(scratch_folder(), error);
}

inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path* const folder = [] {
    std::error_code error;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) base = std::filesystem::temp_directory_path();
    auto* own = new std::filesystem::path(base / ("sentrel-fuzz-" + std::to_string(FUZZ_GETPID())));
    std::filesystem::create_directories(*own, error);
    return own;
  }();
  static const bool removed_at_exit = (std::atexit(remove_scratch_folder), true);
  (void)removed_at_exit;
  return *folder;
}

inline std::filesystem::path scratch_path(std::string_view name) { return scratch_folder() / std::string(name); }

// Writes bytes to path (replacing it); stops the run when that fails, since every rule
// checked afterwards would be meaningless.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  if (!bytes.empty()) FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  FUZZ_CHECK(std::fclose(file) == 0);
}

inline bool read_file(const std::filesystem::path& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  bytes.clear();
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return true;
}

// The names in the scratch folder, to see that nothing was left behind.
inline std::size_t scratch_entries() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch_folder())) ++n;
  return n;
}

// A converter's output must be exactly the page text it was given, completed with "F" to
// whole pages of 1024 characters, and the scratch folder must hold only the input and it.
inline void check_page_image(const std::filesystem::path& output, std::string expected) {
  expected.resize((expected.size() + 1023) / 1024 * 1024, 'F');
  std::string written;
  FUZZ_CHECK(read_file(output, written));
  FUZZ_CHECK(written == expected);
  FUZZ_CHECK(scratch_entries() == 2);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The converters print their progress to standard output; a fuzz run only wants
// libFuzzer's own lines (on standard error).
inline void silence_stdout() {
#ifdef _WIN32
  std::freopen("NUL", "w", stdout);
#else
  // A stream that drops what is written: no system device is opened.
  static cookie_io_functions_t drop{
      nullptr, [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }, nullptr,
      nullptr};
  if (std::FILE* sink = ::fopencookie(nullptr, "w", drop)) stdout = sink;
#endif
}

}  // namespace fuzzing
