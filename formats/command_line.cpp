/*
 * Turns a converter's command line into its input and output paths. split_command_line applies the
 * quoting rules to a whole line: first the program path (double-quoted, or unquoted up to a blank
 * before a single quote), then arguments whose single-quoted sections stay literal. On other
 * platforms argv already holds the arguments. converter_arguments takes the first two arguments
 * and strips one pair of single quotes from each. utf8_from_utf16 with append_utf8 turns a UTF-16
 * line into UTF-8.
 */
#include "formats/command_line.h"

#ifdef _WIN32
#include "formats/win_args.h"
#endif

namespace formats {

std::string strip_single_quotes(std::string_view argument) {
  // Both ends must be quotes and the size at least 2, so a lone quote stays as it is; two quotes
  // alone become an empty string.
  if (argument.size() >= 2 && argument.front() == '\'' && argument.back() == '\'') {
    argument.remove_prefix(1);
    argument.remove_suffix(1);
  }
  return std::string(argument);
}

namespace {

template <class Char>
bool is_blank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <class Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> line) {
  using String = std::basic_string<Char>;
  constexpr auto npos = std::basic_string_view<Char>::npos;
  const std::size_t n = line.size();
  std::vector<String> parts;
  std::size_t i = 0;
  while (i < n && is_blank(line[i])) ++i;

  // The program path.
  String program;
  if (i < n && line[i] == Char('"')) {
    const std::size_t close = line.find(Char('"'), i + 1);
    // An unclosed double quote makes the rest of the line the program path, leaving no arguments.
    if (close == npos) {
      program.assign(line.substr(i + 1));
      i = n;
    } else {
      program.assign(line.substr(i + 1, close - i - 1));
      // Text right after the closing double quote, up to a blank, joins the path: "C:\a b"x.exe
      // gives C:\a bx.exe.
      i = close + 1;
      while (i < n && !is_blank(line[i])) program += line[i++];
    }
  } else {
    // Unquoted, it may hold spaces: it ends where the first quoted argument begins.
    std::size_t end = npos;
    // Tests each blank for a single quote after it and stops at the first such blank. In
    // C:\Program Files\App\RECLAY.exe 'in' 'out', the blank after Program is followed by F, so the
    // path runs on to the blank before 'in'.
    for (std::size_t j = i; j < n && end == npos; ++j) {
      if (!is_blank(line[j])) continue;
      std::size_t k = j;
      while (k < n && is_blank(line[k])) ++k;
      if (k < n && line[k] == Char('\'')) end = j;
    }
    // With no single-quoted argument the path ends at the first blank, as in prog a b.
    if (end == npos) {
      end = i;
      while (end < n && !is_blank(line[end])) ++end;
    }
    program.assign(line.substr(i, end - i));
    i = end;
  }
  parts.push_back(std::move(program));

  // The arguments.
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    String argument;
    while (i < n && !is_blank(line[i])) {
      if (line[i] == Char('\'')) {
        // Literal up to a closing quote that ends the argument; the quotes are kept.
        std::size_t close = npos;
        for (std::size_t j = i + 1; j < n; ++j) {
          // A quote closes the section only when a blank or the line's end follows, so in
          // 'C:\Bob's.mdb' the quote before s stays inside.
          if (line[j] == Char('\'') && (j + 1 == n || is_blank(line[j + 1]))) {
            close = j;
            break;
          }
        }
        // Without a closing quote the section takes the rest of the line.
        const std::size_t end = close == npos ? n : close + 1;
        argument.append(line.substr(i, end - i));
        i = end;
      } else if (line[i] == Char('"')) {
        // Literal up to the next double quote; the double quotes are dropped.
        const std::size_t close = line.find(Char('"'), i + 1);
        const std::size_t end = close == npos ? n : close;
        argument.append(line.substr(i + 1, end - i - 1));
        // Double quotes may sit inside a word: a"b c"d yields the single argument ab cd.
        i = close == npos ? n : close + 1;
      } else {
        argument += line[i++];
      }
    }
    parts.push_back(std::move(argument));
  }
  return parts;
}

// Encodes one code point in 1 to 4 bytes chosen by its range; U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) { return split<char>(line); }
std::vector<std::wstring> split_command_line(std::wstring_view line) { return split<wchar_t>(line); }

std::string utf8_from_utf16(std::wstring_view text) {
  std::string out;
  // One byte per unit is the size for ASCII text; longer output grows the string.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(text[i]);
    char32_t cp = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      const char32_t next = i + 1 < text.size() ? static_cast<char32_t>(text[i + 1]) : 0;
      if (next >= 0xDC00 && next < 0xE000) {
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = U+1F600, and the low unit is skipped.
        cp = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if ((unit >= 0xDC00 && unit < 0xE000) || unit > 0x10FFFF) {
      // A low surrogate with no high one before it, or a unit above U+10FFFF where wchar_t is
      // wider than 16 bits, becomes U+FFFD.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

bool converter_arguments(const std::vector<std::string>& arguments_after_program, ConverterArguments& out) {
  // Arguments after the second are ignored.
  if (arguments_after_program.size() < 2) return false;
  out.input = strip_single_quotes(arguments_after_program[0]);
  out.output = strip_single_quotes(arguments_after_program[1]);
  return true;
}

bool converter_arguments_from_main(int argc, char** argv, ConverterArguments& out) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  return converter_arguments(windows_converter_start_up(), out);
#else
  std::vector<std::string> arguments;
  // argv[0], the program, is skipped, so the vector starts with the input path as
  // converter_arguments expects.
  for (int k = 1; k < argc; ++k) arguments.emplace_back(argv[k]);
  return converter_arguments(arguments, out);
#endif
}

}  // namespace formats
