// Plain file access shared by the window program and the two converters: opening by
// path on every platform, taking a file's length, and an output file that appears under
// its final name only once it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace formats {

// Opens path with an fopen mode ("rb", "wbx", ...). On Windows the path is passed on
// as UTF-16, so names outside the local code page still open. Returns nullptr on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// A path from the bytes of a command-line argument or a message text (UTF-8).
std::filesystem::path path_from_utf8(std::string_view text);

// True when path names an existing directory (which is never a usable data file).
bool names_directory(const std::filesystem::path& path);

// True when a and b name one file that exists: the same device and file number once
// symbolic links are followed, however each is spelt (a link, a hard link, another path).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes a file left by an earlier run (never a directory); quiet when there is none.
void remove_stale_file(const std::filesystem::path& path);

// Length of an open file in bytes, by seeking to its end; the position is put back to
// the start. -1 when the file cannot be positioned (a pipe, an I/O error).
std::int64_t file_length(std::FILE* file);

// A converter's input, opened for reading ("rb") with its length taken. When it is missing,
// a folder, unreadable or cannot be positioned, "<label><input_path> error!" is printed on
// stdout; when it has 2 GiB or more, a file left at output_name by an earlier run is
// removed and the same line says so. Either way nullptr is returned and nothing stays open.
std::FILE* open_converter_input(const std::string& input_path, const std::filesystem::path& output_name,
                                const char* label, std::int64_t& length);

// Reads up to size bytes; returns the count read (short only at the end or on an error).
std::size_t read_bytes(std::FILE* file, void* into, std::size_t size);

// An output file written under a temporary name in the target's folder and renamed
// over the target by commit(). Until then no reader sees the target change; a writer
// that is destroyed or abandoned without commit() leaves no temporary behind.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary. Fails when the folder is missing or not writable, or when
  // the target is a directory.
  bool open(const std::filesystem::path& target);
  bool is_open() const { return file_ != nullptr; }
  // Gives the temporary the permission bits the target is to have (before any data).
  bool set_permissions(std::filesystem::perms perms);

  // Buffered; a failure is remembered and reported by commit().
  void write(const char* data, std::size_t size);
  void write(std::string_view text) { write(text.data(), text.size()); }

  // Flushes, closes and renames into place. False (and nothing left behind) on any
  // write, close or rename failure.
  bool commit();
  // Closes and removes the temporary; the target is left as it was.
  void abandon();

  // The system's error number of the first failure (0 when none was recorded).
  int error() const { return error_; }

 private:
  void failed(int error);
  void flush_buffer();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace formats
