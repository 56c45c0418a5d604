/*
 * Tests OutputFile, which changes its target only when commit succeeds and otherwise leaves the
 * target unchanged with nothing beside it; entries() counts what the test folder holds afterwards.
 * A forked child with a file size limit stands in for a full disk at several points of the write.
 * The rest covers write_file_atomically, remove_stale_file, file_length keeping the read position,
 * and ProgressPrinter's output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formats/atomic_file.h"
#include "formats/console_progress.h"
#include "formats/file_io.h"
#include "test_dir.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using formats_test::TestDir;

class OutputFileTest : public TestDir {};

TEST_F(OutputFileTest, TargetChangesOnlyOnCommit) {
  const auto target = file("BIN_TMP", "old");
  formats::OutputFile out;
  ASSERT_TRUE(out.open(target));
  out.write("new ");
  // 3 << 20 is 3 MiB.
  out.write(std::string(3 << 20, 'x'));  // more than the buffer holds
  EXPECT_EQ(contents(target), "old");
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(contents(target), "new " + std::string(3 << 20, 'x'));
  // Only the target remains, so the commit left nothing beside it.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, AbandonedOrDestroyedLeavesNoTemporary) {
  const auto target = file("BIN_TMP", "old");
  {
    formats::OutputFile out;
    ASSERT_TRUE(out.open(target));
    out.write("partial");
    out.abandon();
  }
  {
    formats::OutputFile out;
    // This file never existed and must not appear when its OutputFile is destroyed without a
    // commit.
    ASSERT_TRUE(out.open(dir_ / "other"));
    out.write("partial");
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, CannotOpenInMissingFolderOrOverADirectory) {
  formats::OutputFile out;
  EXPECT_FALSE(out.open(dir_ / "no such folder" / "BIN_TMP"));
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_FALSE(out.open(dir_ / "sub"));
  EXPECT_FALSE(out.commit());
  // The single entry is "sub"; the failed opens created nothing.
  EXPECT_EQ(entries(), 1u);
}

#ifndef _WIN32
// A disk that fills at any point of the write: the buffered pieces, a piece written
// straight through, or the last flush on commit. The size limit stands in for a full disk
// (the write fails the same way, with its own error); it is set in a child process only.
TEST_F(OutputFileTest, AFailedWriteLeavesNothingAtAnyPoint) {
  const auto target = file("saved.txt", "old");
  struct Case {
    rlim_t limit;
    std::size_t piece;
    int pieces;
  };
  // The cases set each total against its limit: 180 bytes against 0 and against 100, 1,260,000
  // bytes against 1,048,581, one 131,072-byte piece against 1000, and 393,216 bytes against a
  // limit one byte past the first piece.
  const Case cases[] = {{0, 18, 10}, {100, 18, 10}, {(1u << 20) + 5, 18, 70000},
                        {1000, 1u << 17, 1}, {(1u << 17) + 1, 1u << 17, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.pieces << " x " << c.piece);
    // The limit is set only in the child, so the test process itself can still write.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The signal is ignored so that passing the limit makes the write fail with EFBIG instead of
      // ending the process.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      formats::OutputFile out;
      if (!out.open(target)) ::_exit(2);
      const std::string piece(c.piece, 'x');
      // _exit skips the child's copy of the runner's teardown and stdio buffers. Exit code 0 means
      // the commit went through, 1 a failure with EFBIG, 2 a failed open and 3 a failure for
      // another reason.
      for (int i = 0; i < c.pieces; ++i) out.write(piece);
      ::_exit(out.commit() ? 0 : out.error() == EFBIG ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here and is not read as a wrong exit code.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);  // failed, with the system's reason
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u);  // no partial file beside it
  }
}
#endif

TEST_F(OutputFileTest, WriteFileAtomically) {
  EXPECT_TRUE(formats::write_file_atomically(dir_ / "a", "bytes"));
  EXPECT_EQ(contents(dir_ / "a"), "bytes");
  EXPECT_FALSE(formats::write_file_atomically(dir_ / "missing" / "a", "bytes"));
}

TEST_F(OutputFileTest, RemoveStaleFileSparesDirectories) {
  const auto stale = file("BIN_TMP", "old");
  std::filesystem::create_directory(dir_ / "empty dir");
  formats::remove_stale_file(stale);
  formats::remove_stale_file(dir_ / "empty dir");
  // This path never existed; the call must still return without throwing.
  formats::remove_stale_file(dir_ / "never there");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "empty dir"));
}

TEST_F(OutputFileTest, FileLength) {
  std::FILE* f = formats::open_file(file("x", std::string(5000, 'a')), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(formats::file_length(f), 5000);
  EXPECT_EQ(std::fgetc(f), 'a');  // back at the start
  std::fclose(f);
}

TEST(ProgressPrinter, PrintsExactlyWhatPrintfWould) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  std::string expected;
  {
    // The printer is destroyed at the closing brace, before sink is read, so all its output must
    // have reached sink by then.
    formats::ProgressPrinter progress(sink);
    char line[32];
    for (long long i = 0; i < 20000; ++i) {  // several buffers' worth
      // Runs from 1 (i = 0) to 100 (i = 19999).
      const long long value = i * 100 / 20000 + 1;
      progress.print(value);
      std::snprintf(line, sizeof line, "finshed %3d%% \r", static_cast<int>(value));
      expected += line;
    }
  }
  // One byte more than expected, so any extra output shows as a mismatch.
  std::string got(expected.size() + 1, '\0');
  std::rewind(sink);
  got.resize(std::fread(got.data(), 1, got.size(), sink));
  std::fclose(sink);
  EXPECT_EQ(got, expected);
}

}  // namespace
