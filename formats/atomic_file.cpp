#include "formats/atomic_file.h"

#include "formats/file_io.h"

namespace formats {

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  OutputFile out;
  if (!out.open(path)) return false;
  out.write(bytes);
  return out.commit();
}

}  // namespace formats
