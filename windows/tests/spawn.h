// Starting a Windows program the way the window program starts a converter: by a whole
// command line, taken as it stands (no quoting added), with its output captured.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace windows_test {

struct Run {
  bool started = false;
  DWORD exit_code = 0;
  std::string output;  // standard output and standard error, as bytes
};

// application may be empty: CreateProcessW then finds the program from the head of
// command_line, an unquoted path with spaces included.
Run run_command_line(const std::wstring& application, const std::wstring& command_line,
                     const std::filesystem::path& working_dir = {});

// This test program's own folder (the build's bin/ folder, where every program lands).
std::filesystem::path own_folder();

// A fresh folder under the temporary folder, removed by the destructor.
class ScratchDir {
 public:
  explicit ScratchDir(const std::wstring& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace windows_test
