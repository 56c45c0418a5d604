// The voice file (.WBN): "WAVEDATA", a 16-bit count of clips, then a six-byte index record
// per clip (16-bit voice number, 32-bit size in characters), then the clips' pages, 1024
// characters each, clip after clip. Numbers are little-endian.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace formats {

inline constexpr int VOICE_COUNT_LIMIT = 150;  // clips a file may hold
inline constexpr int VOICE_SLOTS = 150;        // voice numbers 1..150 (0: a clip with no slot)

struct VoiceClip {
  int voice = 0;
  int pages = 0;  // whole pages of the clip (its size / 1024)
};

struct VoiceFile {
  std::vector<VoiceClip> clips;
  std::vector<std::string> pages;  // every clip's pages, in order
};

// Reads and checks the whole file; nullopt when it cannot be read or is not a voice file
// that can be written: a wrong tag, a count or voice number out of range, a negative size,
// more than max_pages pages, a page cut short, or page text carrying '$' or '*' (inside a
// page frame the device would take them as framing). problem, when given, receives why
// ("the file starts with 'RIFF', not 'WAVEDATA'").
std::optional<VoiceFile> read_voice_file(const std::filesystem::path& path, int max_pages,
                                         std::string* problem = nullptr);

}  // namespace formats
