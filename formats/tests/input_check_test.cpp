// The checks of a chosen input: what a name is, every record of a record file, the used
// records of a binary file, and the save that must not harm what it replaces.
#include "formats/input_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

#include "formats/atomic_file.h"
#include "test_dir.h"

namespace {

using formats_test::TestDir;

// A record made of the sixteen hexadecimal digits in order.
const std::string kRecord = "0123456789ABCDEF";
// An erased record, equal to EMPTY_RECORD.
const std::string kEmpty(16, 'F');

struct RecordCase {
  const char* name;
  std::string bytes;
  std::string problem;  // "" when the file passes
  // records and used are compared only for rows that pass.
  std::int64_t records;
  std::int64_t used;
};

std::vector<RecordCase> record_cases() {
  // Two complete records with their CR LF, 36 bytes in all.
  const std::string two = kRecord + "\r\n" + kRecord + "\r\n";
  return {
      {"two records", two, "", 2, 2},
      {"last record without CR LF", kRecord + "\r\n" + kRecord, "", 2, 2},
      {"one stray CR LF after the last record", two + "\r\n", "", 2, 2},
      {"empty records at the end are not used", two + kEmpty + "\r\n" + kEmpty, "", 4, 2},
      {"an empty record inside is used", kEmpty + "\r\n" + kRecord + "\r\n", "", 2, 2},
      {"empty file", "", "the file holds no record", 0, 0},
      {"text on line 3", two + "not hex at all!!\r\n", "line 3: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)", 0, 0},
      {"lowercase digit", "0123456789abcdef\r\n", "line 1: character 11 is 'a', not an uppercase hexadecimal digit (0-9, A-F)", 0, 0},
      {"a space", "01234567 9ABCDEF\r\n", "line 1: character 9 is a space, not an uppercase hexadecimal digit (0-9, A-F)", 0, 0},
      {"a byte above 0x7F", kRecord + "\r\n0123\xff", "line 2: character 5 is byte 0xFF, not an uppercase hexadecimal digit (0-9, A-F)", 0, 0},
      {"LF line ends", kRecord + "\n" + kRecord + "\n", "line 1 ends with LF alone; every record ends with CR LF", 0, 0},
      {"LF after good lines", two + kRecord + "\n", "line 3 ends with LF alone; every record ends with CR LF", 0, 0},
      {"CR alone", kRecord + "\r" + kRecord, "line 1 ends with CR alone; every record ends with CR LF", 0, 0},
      {"CR alone at the end", kRecord + "\r", "line 1 ends with CR alone; every record ends with CR LF", 0, 0},
      {"17 characters", kRecord + "0\r\n", "line 1: more than 16 characters; a record has 16", 0, 0},
      {"short line", two + "0123\r\n", "line 3: 4 characters; a record has 16", 0, 0},
      {"short last line", two + "0123", "line 3: 4 characters; a record has 16", 0, 0},
      {"empty line inside", kRecord + "\r\n\r\n" + kRecord + "\r\n", "line 2: empty; a record has 16 characters", 0, 0},
      {"two empty lines at the end", two + "\r\n\r\n", "line 3: empty; a record has 16 characters", 0, 0},
      {"empty first line", "\r\n" + kRecord, "line 1: empty; a record has 16 characters", 0, 0},
  };
}

TEST(RecordChecker, EveryRecordIsJudged) {
  for (const auto& c : record_cases()) {
    SCOPED_TRACE(c.name);
    // check_record_bytes judges a whole buffer and also returns the record and used counts.
    const auto whole = formats::check_record_bytes(c.bytes);
    EXPECT_EQ(whole.passed, c.problem.empty());
    EXPECT_EQ(whole.problem, c.problem);
    if (c.problem.empty()) {
      EXPECT_EQ(whole.records, c.records);
      EXPECT_EQ(whole.used_records, c.used);
    }
    // Fed a byte at a time, the same verdict.
    formats::RecordChecker bytewise;
    // Every CR, LF and record boundary falls between two feed calls, so the checker must carry its
    // state from one call to the next.
    for (const char ch : c.bytes) bytewise.feed(std::string_view(&ch, 1));
    // finish settles what only the end can show, such as a CR as the last byte or a short last
    // line.
    EXPECT_EQ(bytewise.finish(), whole.passed);
    EXPECT_EQ(bytewise.problem(), whole.problem);
    EXPECT_EQ(bytewise.used_records(), whole.used_records);
  }
}

class InputFiles : public TestDir {};

TEST_F(InputFiles, WholeFileCheckReadsTheFile) {
  std::string big;
  // 133120 records of 18 bytes each, 2,396,160 bytes in all.
  for (int k = 0; k < 133120; ++k) big += kRecord + "\r\n";
  const auto good = formats::check_all_records(file("big.mdb", big));
  EXPECT_TRUE(good.passed) << good.problem;
  EXPECT_EQ(good.records, 133120);
  // Offset 18 * 100000 + 3 is the fourth character of the 100001st record, as the expected message
  // says.
  big.replace(18 * 100000 + 3, 1, "x");
  const auto bad = formats::check_all_records(file("bad.mdb", big));
  EXPECT_EQ(bad.problem, "line 100001: character 4 is 'x', not an uppercase hexadecimal digit (0-9, A-F)");
  EXPECT_FALSE(formats::check_all_records(dir_ / "missing.mdb").passed);
  // A folder fails just like a missing file.
  EXPECT_FALSE(formats::check_all_records(dir_).passed);
}

// The cases count used records in 8-byte units, up to the unit that holds the last byte that is
// not 0xFF. For example, 9 bytes of 0x01 give 2. With 16 bytes of 0x01 and three 0xFF, the 0x01 at
// offset 19 gives 19 / 8 + 1 = 3.
TEST_F(InputFiles, BinaryUsedRecordsEndAtTheLastByteThatIsNotFF) {
  const struct {
    std::string bytes;
    std::int64_t used;
  } cases[] = {
      {"", 0},
      {std::string(100, '\xff'), 0},
      {"\x01", 1},
      {std::string(8, '\x01'), 1},
      {std::string(9, '\x01'), 2},
      {std::string(16, '\x01') + std::string(100, '\xff'), 2},
      {std::string(16, '\x01') + std::string(3, '\xff') + "\x01" + std::string(100, '\xff'), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formats::binary_used_records(file("b.bin", c.bytes)), c.used);
  }
  // A missing file gives nullopt, not 0, so it stays apart from an empty file.
  EXPECT_FALSE(formats::binary_used_records(dir_ / "missing.bin").has_value());
}

// Each failing string has exactly one flaw; the second passing string mixes two-, three- and
// four-byte sequences.
TEST(Utf8, WellFormedOnly) {
  EXPECT_TRUE(formats::is_valid_utf8("plain.mdb"));
  EXPECT_TRUE(formats::is_valid_utf8("Donn\xc3\xa9" "es \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(formats::is_valid_utf8("in\xff.mdb"));
  EXPECT_FALSE(formats::is_valid_utf8("\xc3"));           // cut short
  EXPECT_FALSE(formats::is_valid_utf8("\xc0\xaf"));       // overlong
  EXPECT_FALSE(formats::is_valid_utf8("\xed\xa0\x80"));   // a surrogate
  EXPECT_FALSE(formats::is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

#ifndef _WIN32
// A character device of the test's own (the null device's numbers) in its folder: no test
// may name a system file, which a broken guard could replace. Only root may make one.
bool make_device_node(const std::filesystem::path& path) {
  // mknod fails without privilege; the caller then skips the rows that need the node.
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

// A socket node in the folder (anyone may make one).
bool make_socket_node(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  // sun_path needs room for the terminating NUL, so a path as long as sun_path or longer cannot be
  // bound.
  if (fd < 0 || name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  // bind creates the socket node at that path, and the node stays after the descriptor is closed.
  const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return made;
}

constexpr const char* kNoDeviceNode = "only root can make a device node in the test's folder";

TEST_F(InputFiles, KindsAreFoundWithoutOpening) {
  const auto fifo = dir_ / "pipe.mdb";
  // mkfifo makes the pipe node without opening it, so nothing blocks here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(formats::file_kind(fifo), formats::FileKind::Fifo);
  EXPECT_EQ(formats::file_kind(dir_), formats::FileKind::Directory);
  EXPECT_EQ(formats::file_kind(dir_ / "missing"), formats::FileKind::Missing);
  EXPECT_EQ(formats::file_kind(file("f.mdb", kRecord)), formats::FileKind::Regular);
  // A FIFO without a writer is neither waited on nor read.
  EXPECT_EQ(formats::open_regular_file(fifo), nullptr);
  // The whole-record check refuses the FIFO as well; a blocking open here would hang the test.
  EXPECT_FALSE(formats::check_all_records(fifo).passed);
  const auto socket = dir_ / "socket.mdb";
  ASSERT_TRUE(make_socket_node(socket));
  EXPECT_EQ(formats::open_regular_file(socket), nullptr);
  const auto device = dir_ / "device.mdb";
  // Without root the rest is skipped; the FIFO and socket rows above have already run.
  if (!make_device_node(device)) GTEST_SKIP() << "the device rows: " << kNoDeviceNode;
  EXPECT_EQ(formats::file_kind(device), formats::FileKind::Device);
  EXPECT_EQ(formats::open_regular_file(device), nullptr);
}

// ---- saving under a chosen name -------------------------------------------------------------

TEST_F(InputFiles, SaveFollowsALinkAndKeepsPermissions) {
  // The mode is then set to 0600, which differs from the usual default, so keeping it can be seen.
  const auto target = file("target.txt", "old");
  ::chmod(target.c_str(), 0600);
  const auto link = dir_ / "link.txt";
  // A relative link target, resolved against the link's own folder.
  std::filesystem::create_symlink("target.txt", link);
  const auto saved = formats::save_file(link, "new");
  ASSERT_TRUE(saved.ok) << saved.reason;
  // The link itself is kept, because the save went to the file it points at.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // 07777 keeps the permission, set-id and sticky bits and drops the file type.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The two entries are the target and the link.
  EXPECT_EQ(entries(), 2u);  // no temporary left
}

TEST_F(InputFiles, SaveRefusesWhatIsNoRegularFile) {
  const auto fifo = dir_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto saved = formats::save_file(fifo, "data");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.reason, "it is a named pipe (FIFO), not a regular file");
  // The refused FIFO is still a FIFO: it was neither replaced nor removed.
  EXPECT_EQ(formats::file_kind(fifo), formats::FileKind::Fifo);
  const auto socket = dir_ / "socket";
  ASSERT_TRUE(make_socket_node(socket));
  const auto to_socket = dir_ / "socket-link";
  std::filesystem::create_symlink("socket", to_socket);
  // Through a link, the reason names the kind of node the link points at.
  EXPECT_EQ(formats::save_file(to_socket, "data").reason, "it is a socket, not a regular file");
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_TRUE(std::filesystem::is_symlink(to_socket));
  EXPECT_EQ(formats::save_file(dir_, "data").reason, "it is a folder, not a regular file");
  // A missing folder gives the system's own error text as the reason.
  EXPECT_EQ(formats::save_file(dir_ / "no" / "x.txt", "data").reason, "No such file or directory");
  // The three entries are the pipe, the socket and its link; the refused saves added nothing.
  EXPECT_EQ(entries(), 3u);
  // Through a link to a device node of the test's own: the node stays a device.
  const auto device = dir_ / "null";
  if (!make_device_node(device)) GTEST_SKIP() << "the device row: " << kNoDeviceNode;
  const auto to_device = dir_ / "null-link";
  std::filesystem::create_symlink("null", to_device);
  EXPECT_EQ(formats::save_file(to_device, "data").reason, "it is a device, not a regular file");
  EXPECT_TRUE(std::filesystem::is_symlink(to_device));
  EXPECT_TRUE(std::filesystem::is_character_file(device));
  // Two more entries: the device node and its link.
  EXPECT_EQ(entries(), 5u);
}
#endif

}  // namespace
