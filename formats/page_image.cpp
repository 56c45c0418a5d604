/*
 * Converts between records, 1024-character pages and the bytes of a page image file.
 * records_to_pages packs 16-character records 64 to a page, and page_image_bytes joins pages with
 * no separators for write_page_image_file to store through write_file_atomically. Reading goes the
 * other way: pages_from_bytes slices an image held in memory. read_page_image_file and
 * PageImageReader take the page count from the file length once, at open, and then read whole
 * pages in order, so a shorter tail is never read.
 */
#include "formats/page_image.h"

#include <algorithm>

#include "formats/atomic_file.h"
#include "formats/file_io.h"
#include "formats/record_file.h"

namespace formats {

std::int64_t page_count_for_length(std::int64_t length) {
  // A negative length gives no pages rather than a negative count.
  if (length < 0) return 0;
  return length / static_cast<std::int64_t>(PAGE_CHARS);
}

std::vector<std::string> records_to_pages(std::span<const std::string> records) {
  std::vector<std::string> pages;
  // Rounds up, so 65 records reserve two pages.
  pages.reserve((records.size() + RECORDS_PER_PAGE - 1) / RECORDS_PER_PAGE);
  for (std::size_t first = 0; first < records.size(); first += RECORDS_PER_PAGE) {
    std::string page;
    page.reserve(PAGE_CHARS);
    const std::size_t last = std::min(records.size(), first + RECORDS_PER_PAGE);
    for (std::size_t k = first; k < last; ++k) {
      const std::string& record = records[k];
      // Copies at most 16 characters, which cuts a longer record.
      page.append(record, 0, RECORD_CHARS);
      // Pads a short record with 'F' up to 16; for a record of 16 or more this appends nothing.
      page.append(RECORD_CHARS - std::min(RECORD_CHARS, record.size()), 'F');
    }
    while (page.size() < PAGE_CHARS) page += EMPTY_RECORD;
    // The page has been completed with EMPTY_RECORD up to 1024 characters, so 65 records give a
    // second page of one record and 63 empty ones.
    pages.push_back(std::move(page));
  }
  return pages;
}

PageImageContents pages_from_bytes(std::string_view bytes, std::size_t max_pages) {
  PageImageContents contents;
  contents.page_count = page_count_for_length(static_cast<std::int64_t>(bytes.size()));
  // The count is clamped in 64 bits before narrowing, so the SIZE_MAX default means every page.
  // For example, 2100 bytes give page_count 2 and take 2, and the last 52 bytes are left unread.
  const std::size_t take = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(contents.page_count), max_pages));
  contents.pages.reserve(take);
  for (std::size_t k = 0; k < take; ++k) contents.pages.emplace_back(bytes.substr(k * PAGE_CHARS, PAGE_CHARS));
  return contents;
}

std::optional<PageImageContents> read_page_image_file(const std::filesystem::path& path,
                                                      std::size_t max_pages) {
  PageImageReader reader;
  if (!reader.open(path)) return std::nullopt;
  PageImageContents contents;
  contents.page_count = reader.page_count();
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(contents.page_count), max_pages);
  std::string page;
  for (std::uint64_t k = 0; k < take; ++k) {
    // A short read, for example from a file that shrank after open, discards every page read so
    // far.
    if (!reader.next_page(page)) return std::nullopt;
    contents.pages.push_back(page);
  }
  return contents;
}

PageImageReader::~PageImageReader() { close(); }

bool PageImageReader::open(const std::filesystem::path& path) {
  // Releases any file already open, so a reader can be reopened, and a failed open leaves
  // page_count() at 0.
  close();
  if (names_directory(path)) return false;
  file_ = open_file(path, "rb");
  if (file_ == nullptr) return false;
  // file_length leaves the read position at the start, as its test checks, so the first next_page
  // reads page 0.
  const std::int64_t length = file_length(file_);
  if (length < 0) {
    close();
    return false;
  }
  // The count is fixed here, so bytes added to the file later are never read.
  page_count_ = page_count_for_length(length);
  pages_read_ = 0;
  return true;
}

bool PageImageReader::next_page(std::string& page) {
  if (file_ == nullptr || pages_read_ >= page_count_) return false;
  page.resize(PAGE_CHARS);
  // On a short read the page is emptied and pages_read_ does not advance.
  if (read_bytes(file_, page.data(), PAGE_CHARS) != PAGE_CHARS) {
    page.clear();
    return false;
  }
  ++pages_read_;
  return true;
}

void PageImageReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  page_count_ = 0;
  pages_read_ = 0;
}

std::string page_image_bytes(std::span<const std::string> pages) {
  std::string bytes;
  std::size_t size = 0;
  // Sizes are summed first so the result is allocated once; pages are joined as given, whatever
  // their length.
  for (const std::string& page : pages) size += page.size();
  bytes.reserve(size);
  for (const std::string& page : pages) bytes += page;
  return bytes;
}

bool write_page_image_file(const std::filesystem::path& path, std::span<const std::string> pages) {
  return write_file_atomically(path, page_image_bytes(pages));
}

}  // namespace formats
