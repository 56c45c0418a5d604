// Writing a whole file so that a reader never sees it half written: the bytes go to a
// temporary file in the same folder, which is renamed over the target only once it is
// complete. A failure leaves no temporary behind and the previous file, if any, untouched.
#pragma once

#include <filesystem>
#include <string_view>

namespace formats {

// Returns true when path now holds exactly bytes.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace formats
