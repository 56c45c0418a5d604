// The converters' start-up on Windows: where the program path ends, how the arguments are
// split, and the same rules seen from outside, through real processes started by a whole
// command line as the window program starts a converter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/command_line.h"
#include "formats/win_args.h"
#include "spawn.h"

namespace {

using Arguments = std::vector<std::string>;

const wchar_t* const kModule = L"C:\\Program Files\\Korvel App\\RECLAY.exe";

TEST(ArgumentsAfterProgram, TheWindowProgramsCommandLine) {
  EXPECT_EQ(formats::arguments_after_program(
                L"C:\\Program Files\\Korvel App\\RECLAY.exe 'C:\\My Files\\db.mdb' "
                L"'C:\\Program Files\\Korvel App\\BIN_TMP'",
                kModule),
            (Arguments{"'C:\\My Files\\db.mdb'", "'C:\\Program Files\\Korvel App\\BIN_TMP'"}));
}

TEST(ArgumentsAfterProgram, ProgramPathSpellings) {
  const Arguments expected{"'a b'", "'c'"};
  const wchar_t* const lines[] = {
      L"c:\\program files\\korvel app\\reclay.EXE 'a b' 'c'",  // case
      L"C:/Program Files/Korvel App/RECLAY.exe 'a b' 'c'",     // slashes
      L"C:\\Program Files\\Korvel App\\RECLAY 'a b' 'c'",      // no extension
      L"RECLAY.exe 'a b' 'c'",                                 // started from its folder
      L"Korvel App\\RECLAY 'a b' 'c'",                         // relative, with a space
      L"\"C:\\Program Files\\Korvel App\\RECLAY.exe\" 'a b' 'c'",
      L"  C:\\Program Files\\Korvel App\\RECLAY.exe \t 'a b'  'c' ",
      L"C:\\PROGRA~1\\KORVEL~1\\RECLAY.exe 'a b' 'c'",  // short name: up to the first quote
  };
  for (const wchar_t* line : lines) {
    EXPECT_EQ(formats::arguments_after_program(line, kModule), expected) << formats::utf8_from_utf16(line);
  }
}

TEST(ArgumentsAfterProgram, ProgramPathFoundByItsNameNotByTheQuotes) {
  // A folder name with a blank before an apostrophe, and arguments without quotes.
  EXPECT_EQ(formats::arguments_after_program(L"C:\\Bob 's Tools\\HEXLAY.exe 'in put.bin' 'C:\\x\\BIN_TMP'",
                                             L"C:\\Bob 's Tools\\HEXLAY.exe"),
            (Arguments{"'in put.bin'", "'C:\\x\\BIN_TMP'"}));
  EXPECT_EQ(formats::arguments_after_program(L"C:\\Program Files\\Korvel App\\RECLAY.exe in.mdb out", kModule),
            (Arguments{"in.mdb", "out"}));
  // A name that only ends like the program's is no match for it.
  EXPECT_EQ(formats::program_path_length(L"ECLAY.exe x", L"C:\\A\\RECLAY.exe"), 9u);
}

TEST(ArgumentsAfterProgram, LiteralTextAndUtf8) {
  EXPECT_EQ(formats::arguments_after_program(L"C:\\App\\RECLAY.exe 'C:\\D\u00e4t\u00e4\\\u00fc.mdb' 'C:\\out\\' x",
                                             L"C:\\App\\RECLAY.exe"),
            (Arguments{"'C:\\D\xc3\xa4t\xc3\xa4\\\xc3\xbc.mdb'", "'C:\\out\\'", "x"}));
  EXPECT_EQ(formats::arguments_after_program(L"C:\\App\\RECLAY.exe", L"C:\\App\\RECLAY.exe"), Arguments{});
  EXPECT_EQ(formats::arguments_after_program(L"", L"C:\\App\\RECLAY.exe"), Arguments{});
}

// The probe program prints its arguments, quotes removed, one per line.
class StartUp : public ::testing::Test {
 protected:
  std::filesystem::path install(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto program = folder / L"win_args_probe.exe";
    std::filesystem::copy_file(windows_test::own_folder() / L"win_args_probe.exe", program);
    return program;
  }
  windows_test::ScratchDir scratch_{L"sentrel win args"};
};

TEST_F(StartUp, UnquotedProgramPathWithSpaces) {
  const auto program = install(scratch_.path() / L"Korvel App");
  const std::wstring line = program.native() + L" 'C:\\My Files\\db.mdb' '" + program.parent_path().native() +
                            L"\\BIN_TMP'";
  const auto run = windows_test::run_command_line(L"", line);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, "C:\\My Files\\db.mdb\n" + (program.parent_path() / L"BIN_TMP").string() + "\n");
}

TEST_F(StartUp, FolderWithApostropheAndNonAsciiArgument) {
  const auto program = install(scratch_.path() / L"Bob 's Tools");
  const std::wstring line = program.native() + L" 'D:\\D\u00e4t\u00e4 1\\\u00fc.mdb'  'C:\\a b\\'";
  const auto run = windows_test::run_command_line(program.native(), line);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.output, "D:\\D\xc3\xa4t\xc3\xa4 1\\\xc3\xbc.mdb\nC:\\a b\\\n");
}

TEST_F(StartUp, StartedByNameFromItsFolder) {
  const auto program = install(scratch_.path() / L"App");
  const auto run = windows_test::run_command_line(program.native(), L"win_args_probe 'x y' z", program.parent_path());
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.output, "x y\nz\n");
}

}  // namespace
