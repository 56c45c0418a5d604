/*
 * Splits a raw Windows command line into UTF-8 arguments after finding where the program path
 * ends. program_path_length accepts a double-quoted path first. Failing that, it takes the
 * shortest unquoted head that matches the tail of the module path, compared through fold and with
 * or without .exe. If no head matches, it falls back to blanks and single quotes.
 * arguments_after_program then hands the rest to split_command_line. The Windows-only functions
 * fetch the module path in a growing buffer and set standard output to binary.
 */
#include "formats/win_args.h"

#include <cstdint>

#include "formats/command_line.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace formats {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

wchar_t fold(wchar_t c) {
  if (c == L'/') return L'\\';
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
#ifdef _WIN32
  // Beyond ASCII, the file system's own case folding (upper case, as NTFS compares).
  if (c >= 0x80) return static_cast<wchar_t>(reinterpret_cast<std::uintptr_t>(
      ::CharLowerW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c)))));
#endif
  return c;
}

bool same_path_text(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (fold(a[k]) != fold(b[k])) return false;
  }
  return true;
}

// True when head names the module: the whole path or its trailing components.
bool names_module(std::wstring_view head, std::wstring_view module_path) {
  if (head.empty() || module_path.size() < head.size()) return false;
  const std::wstring_view tail = module_path.substr(module_path.size() - head.size());
  if (!same_path_text(head, tail)) return false;
  // Otherwise the match must start just after a separator: RECLAY.exe names C:\App\RECLAY.exe, but
  // LAY.exe does not.
  if (module_path.size() == head.size()) return true;
  const wchar_t before = module_path[module_path.size() - head.size() - 1];
  return before == L'\\' || before == L'/';
}

bool names_module_maybe_without_exe(std::wstring_view head, std::wstring_view module_path) {
  if (names_module(head, module_path)) return true;
  constexpr std::wstring_view exe = L".exe";
  if (module_path.size() > exe.size() &&
      same_path_text(module_path.substr(module_path.size() - exe.size()), exe)) {
    return names_module(head, module_path.substr(0, module_path.size() - exe.size()));
  }
  return false;
}

}  // namespace

std::size_t program_path_length(std::wstring_view line, std::wstring_view module_path) {
  const std::size_t n = line.size();
  std::size_t start = 0;
  while (start < n && is_blank(line[start])) ++start;
  if (start < n && line[start] == L'"') {
    std::size_t end = line.find(L'"', start + 1);
    // An unclosed quote makes the whole line the program.
    if (end == std::wstring_view::npos) return n;
    ++end;
    while (end < n && !is_blank(line[end])) ++end;
    return end;
  }
  // Heads are tried shortest first, at each blank and at the line's end. For C:\Program
  // Files\App\RECLAY.exe 'x', the head C:\Program fails and the head through RECLAY.exe matches.
  for (std::size_t end = start + 1; end <= n; ++end) {
    if (end < n && !is_blank(line[end])) continue;
    if (names_module_maybe_without_exe(line.substr(start, end - start), module_path)) return end;
  }
  // Not recognised (a short 8.3 name, say): the first blank before a single quote.
  for (std::size_t j = start; j < n; ++j) {
    if (!is_blank(line[j])) continue;
    std::size_t k = j;
    while (k < n && is_blank(line[k])) ++k;
    if (k < n && line[k] == L'\'') return j;
  }
  std::size_t end = start;
  while (end < n && !is_blank(line[end])) ++end;
  return end;
}

std::vector<std::string> arguments_after_program(std::wstring_view line, std::wstring_view module_path) {
  // An empty quoted program in front of the rest: split_command_line then returns it
  // first and the arguments after it.
  std::wstring rest = L"\"\" ";
  rest.append(line.substr(program_path_length(line, module_path)));
  const std::vector<std::wstring> parts = split_command_line(std::wstring_view(rest));
  std::vector<std::string> arguments;
  for (std::size_t k = 1; k < parts.size(); ++k) arguments.push_back(utf8_from_utf16(parts[k]));
  return arguments;
}

#ifdef _WIN32
std::vector<std::string> windows_command_line_arguments() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (got == 0) {
      module.clear();
      break;
    }
    // A return equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats. A return of 0 leaves the module path empty, which no head can name, so the
    // fallbacks decide.
    if (got < module.size()) {
      module.resize(got);
      break;
    }
    module.resize(module.size() * 2);  // truncated: a long path
  }
  return arguments_after_program(::GetCommandLineW(), module);
}

std::vector<std::string> windows_converter_start_up() {
  // Flushed first, so text already buffered is written before the mode changes.
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  return windows_command_line_arguments();
}
#endif

}  // namespace formats
