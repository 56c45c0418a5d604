/*
 * Checks the record-file and page-image readers and writers against small files in a fresh folder
 * per fixture test, and checks the length-to-count rules on their own. record(k) gives a
 * 16-character hex record fixed by k, and records(n) gives the first n, so expected text is
 * rebuilt independently. A record file is read as 18-byte strides of 16 characters plus two
 * line-end bytes, and a page image as pages of PAGE_CHARS characters, 64 records to a page. A
 * limited read is expected to shorten the returned list but keep the count for the whole file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/page_image.h"
#include "formats/record_file.h"
#include "test_dir.h"

namespace {

using formats_test::TestDir;

std::string record(int k) {
  char text[17];
  // The product fits in 32 bits, so the top eight of the sixteen digits are always zero padding: k
  // = 2 gives 0x02020202 and the text 0000000002020202. The 17-byte buffer holds the 16 digits and
  // the terminator.
  std::snprintf(text, sizeof text, "%016X", static_cast<unsigned>(k) * 0x01010101u);
  return text;
}

std::vector<std::string> records(int count) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(record(k));
  return out;
}

// Every case fits count = (length + 2) / 18, so a last record without its line end still counts
// but a shorter tail does not: 16 gives 18/18 = 1, 15 gives 17/18 = 0, and 34 gives 36/18 = 2.
TEST(RecordCount, IsLengthPlusTwoOverEighteen) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0}, {15, 0}, {16, 1}, {17, 1}, {18, 1}, {33, 1}, {34, 2}, {52, 3}, {54, 3}, {56, 3}, {2396158, 133120}, {2396157, 133119}};
  for (auto [length, count] : cases) EXPECT_EQ(formats::record_count_for_length(length), count) << length;
}

TEST(PageCount, IsLengthOverPageSize) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}};
  for (auto [length, count] : cases) EXPECT_EQ(formats::page_count_for_length(length), count) << length;
}

class RecordFile : public TestDir {};

TEST_F(RecordFile, LastLineEndIsOptionalAndStrayTailIgnored) {
  const std::string three = record(1) + "\r\n" + record(2) + "\r\n" + record(3);
  // Three records make 52 bytes, and the variants make 54, 56 and 69 bytes (a line end plus a
  // 15-character tail); (69 + 2) / 18 still gives 3.
  for (const std::string& bytes : {three, three + "\r\n", three + "\r\n\r\n", three + "\r\n012345678ABCDEF"}) {
    const auto read = formats::read_record_file(file("r.txt", bytes));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->record_count, 3) << bytes.size();
    EXPECT_EQ(read->records, (std::vector<std::string>{record(1), record(2), record(3)})) << bytes.size();
  }
}

TEST_F(RecordFile, ReadsFixedSlicesWithoutLookingAtLineEnds) {
  // Lines of 17 characters shift every following record by one byte; the reader does
  // not notice, and whatever stands in the two line-end bytes is skipped.
  const auto read = formats::read_record_file(file("r.txt", "0123456789ABCDEFX\r\n0123456789ABCDEFY\r\nzz"));
  ASSERT_TRUE(read.has_value());
  // The second slice starts at byte 18, the '\n' of the first line end, and takes the 15
  // characters after it. The 40-byte file gives (40 + 2) / 18 = 2 records, so zz is dropped.
  EXPECT_EQ(read->records, (std::vector<std::string>{"0123456789ABCDEF", "\n0123456789ABCDE"}));
}

// With a limit of 960, only the first 960 records are returned, yet record_count still reports all
// 1000 in the file.
TEST_F(RecordFile, LimitKeepsTheFullCount) {
  const auto read = formats::read_record_file(file("r.txt", formats::record_file_bytes(records(1000))), 960);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->record_count, 1000);
  ASSERT_EQ(read->records.size(), 960u);
  EXPECT_EQ(read->records.back(), record(959));
}

TEST_F(RecordFile, UnreadableFilesGiveNothing) {
  EXPECT_FALSE(formats::read_record_file(dir_ / "missing").has_value());
  // A directory is refused like a missing path, while an empty regular file is valid with zero
  // records.
  EXPECT_FALSE(formats::read_record_file(dir_).has_value());
  const auto empty = formats::read_record_file(file("empty", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->record_count, 0);
}

TEST_F(RecordFile, WriterEndsEveryLineAndRoundTrips) {
  const auto path = dir_ / "out.txt";
  ASSERT_TRUE(formats::write_record_file(path, records(3)));
  EXPECT_EQ(contents(path), record(0) + "\r\n" + record(1) + "\r\n" + record(2) + "\r\n");
  EXPECT_EQ(formats::read_record_file(path)->records, records(3));
  ASSERT_TRUE(formats::write_record_file(path, {}));
  EXPECT_EQ(contents(path), "");
  EXPECT_EQ(entries(), 1u);  // no temporary left beside it
}

TEST(RecordsToPages, SixtyFourToAPageLastCompletedWithEmptyRecords) {
  struct Case {
    int records;
    std::size_t pages;
    std::size_t fill_records;
  };
  // fill_records is how many EMPTY_RECORD entries complete the last page: one record needs 63
  // more, 65 records need 63 on the second page, and 64 or 128 need none.
  for (Case c : {Case{0, 0, 0}, Case{1, 1, 63}, Case{64, 1, 0}, Case{65, 2, 63}, Case{128, 2, 0}}) {
    const auto in = records(c.records);
    const auto pages = formats::records_to_pages(in);
    ASSERT_EQ(pages.size(), c.pages) << c.records;
    std::string all;
    for (const auto& page : pages) {
      EXPECT_EQ(page.size(), formats::PAGE_CHARS);
      all += page;
    }
    std::string expected;
    for (const auto& r : in) expected += r;
    for (std::size_t k = 0; k < c.fill_records; ++k) expected += formats::EMPTY_RECORD;
    EXPECT_EQ(all, expected) << c.records;
  }
}

TEST(RecordsToPages, OddLengthRecordsStillMakeWholePages) {
  const auto pages = formats::records_to_pages(std::vector<std::string>{"ABC", std::string(20, '1')});
  ASSERT_EQ(pages.size(), 1u);
  // A short record is completed with F to 16 characters, and a 20-character record is cut to its
  // first 16.
  EXPECT_EQ(pages[0].substr(0, 32), "ABCFFFFFFFFFFFFF1111111111111111");
  EXPECT_EQ(pages[0].size(), formats::PAGE_CHARS);
}

class PageImage : public TestDir {};

TEST_F(PageImage, CountsWholePagesOnly) {
  const std::string a(1024, 'A'), b(1024, 'B');
  struct Case {
    std::string bytes;
    std::vector<std::string> pages;
  };
  // 2048 bytes give two pages, 2047 give one with the 1023-byte tail dropped, and 1023 or 0 bytes
  // give none; the whole-file reader and PageImageReader must agree on each.
  for (const Case& c : {Case{a + b, {a, b}}, Case{a + b.substr(0, 1023), {a}}, Case{a.substr(0, 1023), {}},
                        Case{"", {}}}) {
    const auto path = file("BIN_TMP", c.bytes);
    const auto read = formats::read_page_image_file(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->page_count, static_cast<std::int64_t>(c.pages.size())) << c.bytes.size();
    EXPECT_EQ(read->pages, c.pages) << c.bytes.size();

    formats::PageImageReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.page_count(), static_cast<std::int64_t>(c.pages.size()));
    std::string page;
    std::vector<std::string> pages;
    while (reader.next_page(page)) pages.push_back(page);
    EXPECT_EQ(pages, c.pages);
  }
  EXPECT_FALSE(formats::read_page_image_file(dir_ / "missing").has_value());
  formats::PageImageReader reader;
  EXPECT_FALSE(reader.open(dir_));
}

TEST_F(PageImage, WriterRoundTripsWithAPageLimit) {
  const auto pages = formats::records_to_pages(records(200));
  const auto path = dir_ / "BIN_TMP";
  ASSERT_TRUE(formats::write_page_image_file(path, pages));
  // 200 records need 200/64 rounded up = 4 pages, written back to back.
  EXPECT_EQ(contents(path).size(), 4 * formats::PAGE_CHARS);
  const auto read = formats::read_page_image_file(path, 3);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->page_count, 4);
  EXPECT_EQ(read->pages, std::vector<std::string>(pages.begin(), pages.begin() + 3));
}

}  // namespace
