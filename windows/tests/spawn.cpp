/*
 * Helpers for the Windows tests. run_command_line starts a child whose standard output and
 * standard error share one pipe, reads everything written until the pipe closes, then waits for
 * the child and records its exit code. own_folder gives the folder of the running executable.
 * ScratchDir owns a fresh folder under the temp directory and removes it, with its contents, on
 * destruction. read_bytes and write_bytes move whole files as raw bytes.
 */
#include "spawn.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace windows_test {

Run run_command_line(const std::wstring& application, const std::wstring& command_line,
                     const std::filesystem::path& working_dir) {
  Run run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  // Only the write end is passed to the child; if the child also inherited the read end, the pipe
  // would never report end of data and the read loop below would not end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line buffer, so it gets a writable, NUL-terminated
  // copy and not the caller's string.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  const std::wstring dir = working_dir.native();
  run.started = CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                               nullptr, TRUE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(), &startup,
                               &process) != 0;
  // The parent's copy of the write end is closed before reading, so ReadFile fails or returns 0
  // bytes once the child and anything holding its handles have exited.
  CloseHandle(write_end);
  if (run.started) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) run.output.append(chunk, got);
    // The exit code is read only after the wait, so it is the final code.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

std::filesystem::path own_folder() {
  std::wstring module(32768, L'\0');
  module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  return std::filesystem::path(module).parent_path();
}

ScratchDir::ScratchDir(const std::wstring& name) {
  path_ = std::filesystem::temp_directory_path() /
          (name + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace windows_test
