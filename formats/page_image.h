// The page image file (BIN_TMP): pages of 1024 uppercase hexadecimal characters back to
// back, with no separators. The page count is length / 1024; a shorter tail is ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

inline constexpr std::size_t PAGE_CHARS = 1024;
inline constexpr std::size_t PAGE_DATA_BYTES = 512;
inline constexpr std::size_t RECORDS_PER_PAGE = 64;
inline constexpr std::string_view PAGE_IMAGE_NAME = "BIN_TMP";

std::int64_t page_count_for_length(std::int64_t length);

// Records in order, 64 to a page, the last page completed with EMPTY_RECORD. Each
// record is taken as 16 characters: a shorter one is completed with 'F', a longer one
// cut, so that every page is exactly 1024 characters. No records give no pages.
std::vector<std::string> records_to_pages(std::span<const std::string> records);

struct PageImageContents {
  std::int64_t page_count = 0;     // every whole page the file holds
  std::vector<std::string> pages;  // the first min(page_count, max_pages) of them
};

PageImageContents pages_from_bytes(std::string_view bytes, std::size_t max_pages = SIZE_MAX);
std::optional<PageImageContents> read_page_image_file(const std::filesystem::path& path,
                                                      std::size_t max_pages = SIZE_MAX);

// Reads a page image file one page at a time, for callers that show progress between
// pages.
class PageImageReader {
 public:
  PageImageReader() = default;
  ~PageImageReader();
  PageImageReader(const PageImageReader&) = delete;
  PageImageReader& operator=(const PageImageReader&) = delete;

  bool open(const std::filesystem::path& path);
  std::int64_t page_count() const { return page_count_; }
  // The next page as 1024 characters; false after the last whole page or on an error.
  bool next_page(std::string& page);
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::int64_t page_count_ = 0;
  std::int64_t pages_read_ = 0;
};

std::string page_image_bytes(std::span<const std::string> pages);
// Written under a temporary name and renamed into place; true on success.
bool write_page_image_file(const std::filesystem::path& path, std::span<const std::string> pages);

}  // namespace formats
