// RECLAY.exe and HEXLAY.exe started as the window program starts them: copied into an
// application folder whose path holds spaces, run by a command line with the program path
// unquoted and two single-quoted arguments, and judged by the page image file they leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "spawn.h"

namespace {

namespace fs = std::filesystem;

class ConverterStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = scratch_.path() / L"Program Files" / L"Korvel App";
    data_ = scratch_.path() / L"My Files";
    fs::create_directories(app_);
    fs::create_directories(data_);
    for (const wchar_t* name : {L"RECLAY.exe", L"HEXLAY.exe"}) {
      fs::copy_file(windows_test::own_folder() / name, app_ / name);
    }
  }
  // Runs app\program 'input' 'app\BIN_TMP' and returns the page image (or "<none>").
  std::string convert(const wchar_t* program, const fs::path& input) {
    const fs::path output = app_ / L"BIN_TMP";
    std::error_code ec;
    fs::remove(output, ec);
    const std::wstring line = (app_ / program).native() + L" '" + input.native() + L"' '" + output.native() + L"'";
    const auto run = windows_test::run_command_line(L"", line);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    return fs::exists(output) ? windows_test::read_bytes(output) : "<none>";
  }
  windows_test::ScratchDir scratch_{L"sentrel converters"};
  fs::path app_;
  fs::path data_;
};

std::string record(int k) {
  char text[17];
  std::snprintf(text, sizeof text, "%016X", 0x10000u * static_cast<unsigned>(k) + 0xABCu);
  return text;
}

TEST_F(ConverterStartUp, ReclayWritesPagesFromARecordFileInAFolderWithSpaces) {
  std::string file;
  std::string records;
  for (int k = 0; k < 65; ++k) {
    file += record(k) + "\r\n";
    records += record(k);
  }
  const fs::path input = data_ / L"base 1.mdb";
  windows_test::write_bytes(input, file);
  EXPECT_EQ(convert(L"RECLAY.exe", input), records + std::string(1008, 'F'));
}

TEST_F(ConverterStartUp, ReclayReadsANonAsciiPath) {
  const fs::path folder = data_ / L"D\u00e4t\u00e4";
  fs::create_directories(folder);
  const fs::path input = folder / L"\u00fcber.mdb";
  windows_test::write_bytes(input, record(1) + "\r\n" + record(2));
  EXPECT_EQ(convert(L"RECLAY.exe", input), record(1) + record(2) + std::string(992, 'F'));
}

TEST_F(ConverterStartUp, HexlayWritesPagesFromABinaryFile) {
  std::string bytes;
  std::string hex;
  for (int k = 0; k < 1000; ++k) {
    const auto byte = static_cast<unsigned char>(k * 7);
    bytes += static_cast<char>(byte);
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    hex += pair;
  }
  bytes[1] = '\n';  // an LF and a CR LF pass through untouched (binary mode)
  bytes[2] = '\r';
  bytes[3] = '\n';
  hex.replace(2, 6, "0A0D0A");
  const fs::path input = data_ / L"base data.BIN";
  windows_test::write_bytes(input, bytes);
  EXPECT_EQ(convert(L"HEXLAY.exe", input), hex + std::string(48, 'F'));
}

TEST_F(ConverterStartUp, MissingInputLeavesNoOutput) {
  EXPECT_EQ(convert(L"RECLAY.exe", data_ / L"no such.mdb"), "<none>");
  EXPECT_EQ(convert(L"HEXLAY.exe", data_ / L"no such.bin"), "<none>");
}

}  // namespace
