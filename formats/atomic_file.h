// Writing a whole file so that a reader never sees it half written: the bytes go to a
// temporary file in the same folder, which is renamed over the target only once it is
// complete. A failure leaves no temporary behind and the previous file, if any, untouched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace formats {

// Returns true when path now holds exactly bytes.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

struct SaveResult {
  bool ok = false;
  std::string reason;  // why not: "No space left on device", "it is a device, not a regular file"
};

// Saves bytes under a name the user chose, replacing what is there without harming anything
// else: a symbolic link is followed and its target written (the link stays); a target that
// exists and is not a regular file (a device, a named pipe, a socket, a folder) is refused
// and left untouched; an existing file keeps its permission bits.
SaveResult save_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace formats
