// Files on Windows: an output's temporary is created exclusively ("wbx"), every file is
// written in binary mode, and a finished output replaces an older one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/file_io.h"
#include "spawn.h"

namespace {

namespace fs = std::filesystem;

// "wbx" on an existing file must fail with null and leave its contents as they were.
TEST(WindowsFiles, ExclusiveCreateRefusesAnExistingFileAndLeavesIt) {
  windows_test::ScratchDir scratch{L"sentrel files"};
  const fs::path taken = scratch.path() / L"taken.part1";
  windows_test::write_bytes(taken, "older");
  EXPECT_EQ(formats::open_file(taken, "wbx"), nullptr);
  EXPECT_EQ(windows_test::read_bytes(taken), "older");
}

TEST(WindowsFiles, ExclusiveCreateWritesBytesAsTheyAre) {
  windows_test::ScratchDir scratch{L"sentrel files"};
  const fs::path fresh = scratch.path() / L"fr\u00e9sh";
  std::FILE* file = formats::open_file(fresh, "wbx");
  ASSERT_NE(file, nullptr);
  // In binary mode the "\n" is not expanded to "\r\n", so the file reads back byte for byte.
  std::fputs("a\nb\r\n", file);
  std::fclose(file);
  EXPECT_EQ(windows_test::read_bytes(fresh), "a\nb\r\n");
}

TEST(WindowsFiles, CommittedOutputReplacesAnOlderOne) {
  windows_test::ScratchDir scratch{L"sentrel files"};
  const fs::path target = scratch.path() / L"BIN_TMP";
  // The older file is longer than the new output, so an overwrite in place would leave its tail
  // behind.
  windows_test::write_bytes(target, std::string(5000, 'X'));
  formats::OutputFile out;
  ASSERT_TRUE(out.open(target));
  out.write("FF\n");
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(windows_test::read_bytes(target), "FF\n");
  // Only the target remains, so commit leaves no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

}  // namespace
