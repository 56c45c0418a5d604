// A deterministic simulation of a transfer: the program's engine side as the program puts
// it together (engine::Core: the real Engine and Operations) driven by a simulated serial
// link, clock and device in one thread, with no real time. What the device does at each
// exchange (each frame it receives, counted from 1 across the connection and the
// operation) follows a fault schedule; a schedule is drawn from a seed, read from text (a
// shrunk schedule that failed), or taken from fuzz input.
//
// After every run the device's flash is held against what the program said:
//  - success reported: the device holds exactly what was asked, every page and page 0;
//  - a write or erase whose page 0 was proved: the same, whatever followed (a verify);
//  - failure reported: the message's statement of what the device holds is true of it
//    (nothing said: unchanged; "partial": nothing outside the area changed; a description
//    of page 0: that is what page 0 claims);
//  - a saved file holds exactly the device's records and passes the input check;
//  - every operation ends exactly once, nothing is sent after its end, the simulated time
//    stays bounded.
// Used by tests/simulation (many seeds, shrinking, replay) and fuzz/transfer_sim_fuzz.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::simulation {

// What the run does after the connection (Connect and Info are the connection alone).
enum class Op {
  Connect,
  Info,
  UpdateRecords,
  UpdateBin,
  UpdateRecordsVerify,
  UpdateBinVerify,
  UploadUser,
  UploadUserVerify,
  UploadVoice,
  ReadUser,
  ReadBase,
  ReadWave,
  EraseUser,
  EraseBase,
  EraseAll,
  BackupUpdate,  // update --backup: the base area read and saved, then the update
  Count,
};

// What the device does about one frame.
enum class Fault {
  Normal,
  LateWithin,   // the replies come later, within the frame's reply timer
  LateBeyond,   // the replies come after the frame's reply timer
  Pieces,       // the first reply in two or three pieces with gaps
  Duplicate,    // the last reply sent twice
  StrayBefore,  // a "$OK*" (or "$ER*") ahead of the replies
  StrayAfter,   // a "$OK*" after the replies
  Noise,        // bytes that are no frame before or after the replies
  Refuse,       // "$ER*" (an erase: "$ER!*"); nothing is stored or erased
  AckNotKeep,   // page data acknowledged, the page keeps what it held
  KeepOther,    // page data acknowledged, the page stored with one character changed
  Short,        // the last reply cut short
  Long,         // characters added to the last reply
  NotHex,       // a character of a read reply's page (an acknowledgement's) replaced
  Silence,      // no reply
  HangUp,       // part of the replies, then the line goes
  Count,
};

struct FaultAt {
  int exchange = 1;  // the frame, from 1
  Fault fault = Fault::Normal;
  std::uint32_t param = 0;  // picks delays, cuts, characters
  bool operator==(const FaultAt&) const = default;
};

struct Schedule {
  Op op = Op::Connect;
  std::uint32_t world = 0;  // the device's contents before the run and the file's size
  std::vector<FaultAt> faults;
  bool operator==(const Schedule&) const = default;
};

Schedule schedule_from_seed(std::uint64_t seed);
Schedule schedule_from_bytes(const std::uint8_t* data, std::size_t size);
// "op=update-bin world=77 faults=3:late-beyond:120,9:refuse:0"
std::string to_text(const Schedule& schedule);
std::optional<Schedule> schedule_from_text(const std::string& text);
const char* op_name(Op op);
const char* fault_name(Fault fault);

struct Outcome {
  bool ok = true;
  std::string problem;     // the first broken rule
  std::string transcript;  // frames, replies and messages, for a failing run
  double simulated_seconds = 0;
  int exit_status = 1;     // what the command line would exit with
};

// Runs one schedule; scratch is a folder of the caller's own for the run's files. With
// transcript, the outcome carries every frame, reply, timer and message with its time.
Outcome run(const Schedule& schedule, const std::filesystem::path& scratch, bool transcript = false);

// A smaller schedule that still fails (faults removed, parameters lowered), or the same.
Schedule shrink(const Schedule& schedule, const std::filesystem::path& scratch);

}  // namespace sentrel::simulation
