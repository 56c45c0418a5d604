#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/command_line.h"

namespace {

using Parts = std::vector<std::string>;

TEST(StripSingleQuotes, RemovesOnePairOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"'C:\\Data\\my file.mdb'", "C:\\Data\\my file.mdb"},
      {"plain", "plain"},
      {"''", ""},
      {"'", "'"},
      {"'open", "'open"},
      {"close'", "close'"},
      {"''twice''", "'twice'"},
      {"'Bob's file'", "Bob's file"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(formats::strip_single_quotes(in), out) << in;
}

TEST(SplitCommandLine, CallerLinesKeepEachQuotedArgumentWhole) {
  const std::pair<const char*, Parts> cases[] = {
      // What the window program builds: program path unquoted, spaces in every part.
      {"C:\\Program Files\\Korvel App\\RECLAY.exe 'C:\\My Data\\base 1.mdb' 'C:\\Program Files\\Korvel App\\BIN_TMP'",
       {"C:\\Program Files\\Korvel App\\RECLAY.exe", "'C:\\My Data\\base 1.mdb'",
        "'C:\\Program Files\\Korvel App\\BIN_TMP'"}},
      {"C:\\App\\HEXLAY.exe 'C:\\a.bin' 'C:\\App\\BIN_TMP'", {"C:\\App\\HEXLAY.exe", "'C:\\a.bin'", "'C:\\App\\BIN_TMP'"}},
      // Backslashes before a quote are not escapes.
      {"X.exe 'C:\\dir\\' 'C:\\out\\\\'", {"X.exe", "'C:\\dir\\'", "'C:\\out\\\\'"}},
      // An apostrophe inside a quoted path does not end it.
      {"C:\\Bob's App\\RECLAY.exe 'C:\\Bob's Data\\x.mdb' 'C:\\Bob's App\\BIN_TMP'",
       {"C:\\Bob's App\\RECLAY.exe", "'C:\\Bob's Data\\x.mdb'", "'C:\\Bob's App\\BIN_TMP'"}},
      // Several blanks and tabs between arguments; surrounding blanks.
      {"  X.exe \t 'a b'   'c'  ", {"X.exe", "'a b'", "'c'"}},
      // Program path in double quotes, as a console shell writes it.
      {"\"C:\\Program Files\\App\\HEXLAY.exe\" 'in put' 'out'", {"C:\\Program Files\\App\\HEXLAY.exe", "'in put'", "'out'"}},
      // Unquoted arguments split at blanks; double-quoted ones lose their quotes.
      {"hexlay in.bin out", {"hexlay", "in.bin", "out"}},
      {"hexlay \"in put.bin\" out", {"hexlay", "in put.bin", "out"}},
      // Empty quoted argument; unterminated quote runs to the end.
      {"x.exe '' 'rest of line", {"x.exe", "''", "'rest of line"}},
      {"x.exe", {"x.exe"}},
      {"", {""}},
  };
  for (const auto& [line, parts] : cases) EXPECT_EQ(formats::split_command_line(std::string_view(line)), parts) << line;
}

TEST(SplitCommandLine, WideLinesSplitTheSameWay) {
  const auto parts = formats::split_command_line(std::wstring_view(L"C:\\A B\\RECLAY.exe 'C:\\x y\\\u00e9.mdb' 'C:\\A B\\BIN_TMP'"));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], L"C:\\A B\\RECLAY.exe");
  EXPECT_EQ(formats::utf8_from_utf16(parts[1]), "'C:\\x y\\\xc3\xa9.mdb'");
  EXPECT_EQ(parts[2], L"'C:\\A B\\BIN_TMP'");
}

TEST(Utf8FromUtf16, EncodesPairsAndReplacesLoneSurrogates) {
  const wchar_t text[] = {L'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, L'b', 0};
  EXPECT_EQ(formats::utf8_from_utf16(text), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd" "b");
}

TEST(ConverterArguments, NeedTwoAndLoseTheirQuotes) {
  formats::ConverterArguments args;
  EXPECT_FALSE(formats::converter_arguments({}, args));
  EXPECT_FALSE(formats::converter_arguments({"'only one'"}, args));
  ASSERT_TRUE(formats::converter_arguments({"'in file.mdb'", "out", "ignored"}, args));
  EXPECT_EQ(args.input, "in file.mdb");
  EXPECT_EQ(args.output, "out");
}

}  // namespace
