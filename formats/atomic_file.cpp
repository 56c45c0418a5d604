#include "formats/atomic_file.h"

#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace formats {

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::random_device seed;
  std::filesystem::path temp;
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 16 && out == nullptr; ++attempt) {
    temp = path;
    temp += ".part" + std::to_string(seed() % 1000000u);
    // "x": fail rather than reuse a name that some other writer holds.
    out = std::fopen(temp.string().c_str(), "wbx");
  }
  if (out == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = (std::fflush(out) == 0) && ok;
  ok = (std::fclose(out) == 0) && ok;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) std::filesystem::remove(temp, ec);
  return ok;
}

}  // namespace formats
