/*
 * Runs each task the user asks for (connect, device info, base update, user and voice upload, area
 * read-back, erase) on top of the transfer engine, and turns how it ended into a Result for the
 * display. Each public task first calls start(), which refuses while a phase or an engine chain
 * runs, then moves phase_ through choosing, converting and running as file choices, questions, the
 * converter and the engine's chains call back. Chosen files are judged before anything is sent and
 * judged again as loaded, since they may change in between. Every engine chain end comes back
 * through on_chain_end, which either finishes the task or posts a follow-up read for verification.
 * finish() is the single exit: it closes the phase, demotes the link state after device failures
 * and hands the Result over.
 */
#include "sentrel/engine/operations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "formats/atomic_file.h"
#include "formats/file_io.h"
#include "formats/input_check.h"
#include "formats/page_image.h"
#include "formats/record_file.h"
#include "formats/voice_file.h"
#include "sentrel/engine/engine.h"

namespace sentrel::engine {

namespace {

// Uppercases byte by byte through unsigned char, so characters above 127 never reach toupper as
// negative values; used to compare hexadecimal pages regardless of letter case.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Truncating integer percent; a total of 0 gives "0%" instead of dividing by zero, and 1 of 3
// gives 100 / 3 = "33%".
std::string percent_text(std::int64_t done, std::int64_t total) {
  return std::to_string(total > 0 ? done * 100 / total : 0) + "%";
}

}  // namespace

// n is clamped to the buffer's capacity, so clearing 16 pages of a smaller buffer clears only what
// exists; a negative n clears nothing.
void clear_pages(PageBuffer& pages, int n) {
  n = std::min(n, pages.capacity());
  for (int i = 0; i < n; ++i) pages.at(i).clear();
}

// Only the last path component is searched for a dot, so "dir.v/file" gives "" and "a/b.tar.bin"
// gives "bin"; both '/' and '\\' count as separators.
std::string extension_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The extension is compared uppercased, so "x.Bin" and "x.BIN" both choose HEXLAY; any other
// extension, or none, chooses RECLAY.
const std::string& converter_for(const std::string& path) {
  return upper(extension_name(path)) == "BIN" ? HEXLAY : RECLAY;
}

// The input path then the output path, each wrapped in single quotes as one argument.
std::vector<std::string> converter_arguments(const std::string& input, const std::string& output) {
  return {"'" + input + "'", "'" + output + "'"};
}

// ---- what a chosen file is and holds --------------------------------------------------------

namespace {

// Nothing for a regular file; the format error for a missing one or a folder (as a file
// that cannot be read); for anything else a message that says what it is. Nothing is opened.
Error kind_refusal(const std::string& path) {
  // A missing file or a folder is reported as a format fault, like a file that cannot be read;
  // every other non-regular kind gets the full FileUnusable text naming the path and the kind.
  const formats::FileKind kind = formats::file_kind(formats::path_from_utf8(path));
  switch (kind) {
    case formats::FileKind::Regular: return {};
    case formats::FileKind::Missing: return {Cause::FileFormat, "there is no such file"};
    case formats::FileKind::Directory: return {Cause::FileFormat, "it is a folder"};
    default:
      return {Cause::FileUnusable, "cannot open '" + path + "': it is " + formats::file_kind_text(kind) +
                                       ", not a regular file"};
  }
}


}  // namespace

// Used for estimated records, for counted used records and for converted pages times
// RECORDS_PER_PAGE, so the number shown is always a record count.
Error too_large(std::int64_t records) {
  return {Cause::FileTooLarge, "the file is too large for the device: " + std::to_string(records) +
                                       " records, the base area holds at most " +
                                       std::to_string(BASE_RECORD_LIMIT) + " records!"};
}

// Cheapest checks first: the file kind, then its size alone, then reading its contents, and last
// the used-record limit; the first refusal found is returned.
Error base_file_refusal(const std::string& path) {
  if (Error refusal = kind_refusal(path)) return refusal;
  const auto file = formats::path_from_utf8(path);
  std::error_code error;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
  // A size that cannot be taken is reported as a format fault, with the system's reason.
  if (error) return {Cause::FileFormat, "the file cannot be read: " + error.message()};
  const bool binary = converter_for(path) == HEXLAY;
  // What the converter would make of this size: records of 8 bytes (binary) or of one
  // 18-byte line. More pages than the base area cannot be written whatever they hold, so
  // such a file is refused without being read.
  constexpr std::int64_t kRecordBytes = RECORD_CHARS / 2;  // two characters a byte
  // A binary size is rounded up to whole records, so a size one byte over a whole number of
  // records counts one record more; text files are counted by the formats library from the length.
  const std::int64_t records =
      binary ? (size + kRecordBytes - 1) / kRecordBytes : formats::record_count_for_length(size);
  // Records rounded up to pages: one record past a whole page needs one page more, and any page
  // count above BASE_AREA_PAGES refuses the file.
  if ((records + RECORDS_PER_PAGE - 1) / RECORDS_PER_PAGE > BASE_AREA_PAGES) return too_large(records);
  std::int64_t used = 0;
  if (binary) {
    // A binary file is no text: only the first-line rule applies to it.
    if (const std::string problem = formats::first_line_problem(file); !problem.empty())
      return {Cause::FileFormat, problem + " (a .bin file is taken only when its first line, up to the first CR, "
                                           "is 16 or 17 characters, none above 'F')"};
    // An empty result means the file could not be read, as against a count of zero.
    const auto counted = formats::binary_used_records(file);
    if (!counted) return {Cause::FileFormat, "the file cannot be read"};
    used = *counted;
  } else {
    // The text path checks every record line and reports the used records, which the limit below
    // is applied to.
    const formats::RecordCheckResult check = formats::check_all_records(file);
    if (!check.passed) return {Cause::FileFormat, check.problem};
    used = check.used_records;
  }
  // Page 0 carries at most BASE_RECORD_LIMIT base records; the device turns a larger count
  // into 0 at the next connect, and the database would be lost.
  if (used > BASE_RECORD_LIMIT) return too_large(used);
  return {};
}

Error user_file_refusal(const std::string& path) {
  if (Error refusal = kind_refusal(path)) return refusal;
  const auto file = formats::path_from_utf8(path);
  // Unlike the base file, the limit here is on every record the check counted, not only the used
  // ones.
  const formats::RecordCheckResult check = formats::check_all_records(file);
  if (!check.passed) return {Cause::FileFormat, check.problem};
  // The user area holds USER_RECORD_LIMIT records: a larger file is refused whole, never
  // written in part.
  if (check.records > USER_RECORD_LIMIT)
    return {Cause::TooManyUserRecords, "the file holds " + std::to_string(check.records) +
                                           " records, the user area holds at most " +
                                           std::to_string(USER_RECORD_LIMIT)};
  return {};
}

Error voice_file_refusal(const std::string& path) {
  if (Error refusal = kind_refusal(path)) return refusal;
  // The whole file is judged: its index, its pages and that they fit the wave area.
  std::string problem;
  // The page limit passed is the wave area's, so a file whose pages do not fit is refused here;
  // problem receives the reason.
  if (!formats::read_voice_file(formats::path_from_utf8(path), WAVE_AREA_PAGES, &problem))
    return {Cause::FileFormat, problem};
  return {};
}

Error save_record_file(const PageBuffer& pages, int n, const std::string& path) {
  // Record i lives in page i / RECORDS_PER_PAGE at character RECORD_CHARS * (i %
  // RECORDS_PER_PAGE); the pages needed, rounded up, must fit the buffer, and a negative n is
  // refused.
  const int full = n / RECORDS_PER_PAGE;
  const int rest = n % RECORDS_PER_PAGE;
  if (n < 0 || full + (rest > 0 ? 1 : 0) > pages.capacity())
    return {Cause::Range, std::to_string(n) + " records beyond the page buffer"};
  std::string content;
  // Each record takes RECORD_CHARS characters plus its CR LF.
  content.reserve(static_cast<std::size_t>(n) * (RECORD_CHARS + 2));
  for (int i = 0; i < n; ++i) {
    const std::string& text = pages.at(i / RECORDS_PER_PAGE);
    const std::size_t start = static_cast<std::size_t>(RECORD_CHARS) * (i % RECORDS_PER_PAGE);
    // A page shorter than the record's start yields an empty line; append takes at most what
    // remains of the page, so a short last record is cut rather than read past the end.
    if (start < text.size()) content.append(text, start, RECORD_CHARS);
    content.append("\r\n");
  }
  // What is saved can be read in again: the same check as for a file the user chooses.
  if (const auto check = formats::check_record_bytes(content); !check.passed)
    return {Cause::SaveFailed, "cannot write the file '" + path + "': what was read is no record file (" +
                                   check.problem + ")"};
  // A link is followed, a device or a pipe in the name's place is refused untouched, an
  // existing file keeps its permissions and is replaced only once the new one is complete.
  const formats::SaveResult saved = formats::save_file(formats::path_from_utf8(path), content);
  if (!saved.ok) return {Cause::SaveFailed, "cannot write the file '" + path + "': " + saved.reason};
  return {};
}

// Chooses which "left in part" notice fits the task whose chain was cut short: connect and info
// wrote only page 0, the three erases share one notice, and every other task, the base update
// among them, gets the database notice.
Message partial_message(Task task) {
  switch (task) {
    case Task::UploadUser: return {MessageId::PartialUserData};
    case Task::UploadVoice: return {MessageId::PartialVoiceData};
    case Task::Connect:
    case Task::Info: return {MessageId::PartialPage0};
    case Task::EraseUser:
    case Task::EraseBase:
    case Task::EraseAll: return {MessageId::PartialErase};
    default: return {MessageId::PartialDatabase};
  }
}


// The engine keeps a callback into this object from here on; a null finder makes every search
// count as finding the device.
Operations::Operations(Engine& engine, Display& display, Host& host, Finder* finder)
    : engine_(engine), display_(display), host_(host), finder_(finder) {
  engine_.on_chain_end = [this](const ChainEnd& end) { on_chain_end(end); };
}

// Busy while any phase of a task is open (a question, a file dialog, the converter, a save) as
// well as while the engine runs a chain.
bool Operations::busy() const { return phase_ != Phase::None || engine_.busy(); }

bool Operations::refuse_if_busy() {
  if (!busy()) return false;
  display_.message({MessageId::Busy, {}});
  return true;
}

// Every public task starts here: when busy it shows Busy and changes nothing; otherwise the Result
// is reset and records the task and the link state it started with.
bool Operations::start(Task task) {
  if (refuse_if_busy()) return false;
  task_ = task;
  result_ = Result{};
  result_.task = task;
  result_.link = link_;
  display_.operation_started(task);
  return true;
}

void Operations::show(const Message& message) {
  // Error-severity messages are also kept as text in the Result's warnings, so the display gets
  // them again with the outcome.
  if (severity_of(message.id) == Severity::Error) result_.warnings.push_back(message_text(message));
  display_.message(message);
}

void Operations::set_link(LinkState state) {
  link_ = state;
  display_.link_state(state);
}

void Operations::finish(Outcome outcome) {
  phase_ = Phase::None;
  // Only Linked is demoted; a device that already took page 0's write header stays Ready.
  const bool device_failed = outcome == Outcome::NoReply || outcome == Outcome::DeviceError ||
                             outcome == Outcome::DeviceRefused || outcome == Outcome::LinkLost;
  // A device that stopped answering before it took page 0's write header (the connect's
  // page 0 not read or not written, a refused header) is no longer taken as linked.
  if (device_failed && link_ == LinkState::Linked) link_ = LinkState::Unlinked;
  result_.outcome = outcome;
  result_.link = link_;
  // The Result is moved out and task_ cleared before operation_ended, so the display callback sees
  // the task closed.
  Result ended = std::move(result_);
  result_ = Result{};
  task_ = Task::None;
  display_.operation_ended(ended);
}

void Operations::reject(const Error& error) {
  // The error's message is shown first, then the task ends as FileRejected.
  show(message_of(error));
  finish(Outcome::FileRejected);
}

std::optional<Message> Operations::interrupted_notice() const {
  // A notice only while a chain runs that has already changed area pages, matched to the current
  // task.
  if (engine_.busy() && engine_.partial()) return partial_message(task_);
  return std::nullopt;
}

void Operations::link_lost(const std::string& why) {
  // The link state is set first; the engine then stops its chain, whose end comes back through
  // on_chain_end and finishes the task.
  set_link(LinkState::Unlinked);
  engine_.on_link_lost(why);
}

// ---- the connect: the search, then page 0 ---------------------------------------------------

bool Operations::connect() { return search(Task::Connect); }
bool Operations::read_info() { return search(Task::Info); }

// Connect and info share this path and differ only in whether page 0 is written back.
bool Operations::search(Task task) {
  if (!start(task)) return false;
  begin(Phase::Searching);
  // No updates while the search runs.
  if (link_ == LinkState::Ready) set_link(LinkState::Linked);
  if (finder_ == nullptr) {
    // Without a finder the device is taken as found at once, with an empty SearchEnd.
    search_ended({});
    return true;
  }
  finder_->search([this](SearchEnd end) { search_ended(end); });
  return true;
}

void Operations::search_ended(const SearchEnd& end) {
  // Found when a port was named, or when no finder exists; the link state is set before the
  // search's messages are shown.
  const bool found = finder_ == nullptr || !end.port.empty();
  result_.ports_tried = end.tried;
  set_link(found ? LinkState::Linked : LinkState::Unlinked);
  for (const Message& message : end.messages) show(message);
  if (!found) return finish(Outcome::NoDevice);
  result_.port = end.port;
  begin(Phase::Running);
  // Page 0 is read, sanitised and (unless only asked about) written back; the chain's end
  // ends the operation. A frame that fails to go out ends the chain through on_chain_end.
  engine_.send_struct_read(task_, task_ != Task::Info);
}

// ---- starting chains ------------------------------------------------------------------------

void Operations::started(const Error& error) {
  // Maps the error a chain start returned. None means the chain runs; LinkLost means the chain
  // already ended through on_chain_end and the task is finished; Empty ends without a message;
  // Busy shows Busy; Range and others show their message and end as DeviceError.
  switch (error.cause) {
    case Cause::None:
    case Cause::LinkLost:  // the first frame failed: its end has come through on_chain_end
      return;
    case Cause::Empty:
      return finish(Outcome::FileRejected);
    case Cause::Busy:
      display_.message({MessageId::Busy, {}});
      return finish(Outcome::Cancelled);
    default:
      show(message_of(error));
      return finish(Outcome::DeviceError);
  }
}

void Operations::start_write(int first_page, const PageBuffer& pages, int count, int records, int voices) {
  result_.load = Load{first_page, count, records, voices};
  // A dry run sends nothing and ends as if written, Completed only when there were pages to write.
  if (dry_run_) return finish(count > 0 ? Outcome::Completed : Outcome::FileRejected);
  begin(Phase::Running);
  verify_first_page_ = first_page;
  verify_pages_.clear();
  // The verify copy is taken before the write starts, and the later comparison uses this copy
  // instead of the buffer the pages came from.
  if (verify_) {
    verify_pages_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) verify_pages_.push_back(pages.at(i));
  }
  started(engine_.start_page_write(first_page, pages, count, task_));
}

void Operations::start_read(int first_page, int count) {
  begin(Phase::Running);
  started(engine_.start_page_read(first_page, count, task_));
}

// For the user and base erases the area's counts are zeroed before the erase and kept in erased_*,
// so a chain that ends without erasing anything can put them back; the erase-all leaves the counts
// alone.
void Operations::start_erase(int first, int last, AfterErase after) {
  begin(Phase::Running);
  // Page 0 written after the erase says the area is empty.
  FlashArea* area = task_ == Task::EraseUser   ? &engine_.data().UserArea
                    : task_ == Task::EraseBase ? &engine_.data().BaseArea
                                               : nullptr;
  if (area != nullptr) {
    erased_records_ = area->record_count;
    erased_pages_ = area->page_count;
    area->record_count = 0;
    area->page_count = 0;
  }
  started(engine_.send_erase(first, last, after, task_));
}

namespace {
// The tasks that change device pages; they decide changing_device() and whether DownloadFinished
// is shown.
bool writes(Task task) {
  switch (task) {
    case Task::Update:
    case Task::UploadUser:
    case Task::UploadVoice:
    case Task::EraseUser:
    case Task::EraseBase:
    case Task::EraseAll: return true;
    default: return false;
  }
}

FlashArea* area_read_by(Task task, EngineData& data) {
  switch (task) {
    case Task::ReadUser: return &data.UserArea;
    case Task::ReadBase: return &data.BaseArea;
    case Task::ReadWave: return &data.WaveArea;
    default: return nullptr;
  }
}

// A snapshot of page 0 as the engine holds it; voice slots 1..VOICE_SLOTS with a start page of 0
// are left out of voice_pages.
DeviceContents contents_of(const EngineData& data) {
  DeviceContents c;
  c.base_records = data.BaseArea.record_count;
  c.base_first_page = data.BaseArea.first_page;
  c.user_records = data.UserArea.record_count;
  c.voices = data.WaveArea.voice_count;
  for (int k = 1; k <= VOICE_SLOTS; ++k)
    if (data.WaveIndex[k] != 0) c.voice_pages.emplace_back(k, data.WaveIndex[k]);
  const DeviceSettings& s = data.settings;
  c.settings = {s.setting1, s.setting2, s.setting3, s.setting4, s.setting5, s.setting6, s.setting7};
  c.setting_block = s.setting_block;
  return c;
}
}  // namespace

// Only while a chain of a writing task runs; the verification phases do not count.
bool Operations::changing_device() const { return phase_ == Phase::Running && writes(task_); }

void Operations::on_chain_end(const ChainEnd& end) {
  // Counts add up over every chain of the task, so a write followed by its verification reads
  // reports both.
  result_.pages_written += end.pages_written;
  result_.pages_read += end.pages_read;
  // What the chain learnt of the link is applied before its error is judged, so a refused header
  // still leaves the state it reported.
  if (end.link) set_link(*end.link);
  if (end.error) {
    show(message_of(end.error));
    // Page 0 is written last: a chain cut short after it changed pages leaves page 0
    // describing what the device held before.
    if (end.partial) {
      show(partial_message(end.chain.task));
      result_.holds = Holds::Partial;
    } else if (phase_ == Phase::Running && end.chain.kind == ChainKind::Erase) {
      // Nothing was erased: the area's counts are what page 0 still says.
      FlashArea* area = end.chain.task == Task::EraseUser   ? &engine_.data().UserArea
                        : end.chain.task == Task::EraseBase ? &engine_.data().BaseArea
                                                            : nullptr;
      if (area != nullptr) {
        area->record_count = erased_records_;
        area->page_count = erased_pages_;
      }
    }
    return finish(outcome_of(end.error));
  }
  const Chain& chain = end.chain;
  // Page 0 as the device gave it (read) or holds it (written and read back).
  if (chain.kind == ChainKind::Connection || chain.kind == ChainKind::Write ||
      (chain.kind == ChainKind::Erase && chain.after_erase != AfterErase::Nothing)) {
    result_.device = contents_of(engine_.data());
    result_.device_written = chain.kind == ChainKind::Write ||
                             (chain.kind == ChainKind::Erase && chain.after_erase == AfterErase::WritePage0);
  }
  // Both verification reads end here; they do not set holds or refresh any area.
  if (phase_ == Phase::Verifying || phase_ == Phase::VerifyingPage0) return verify_read_ended();
  if (chain.kind == ChainKind::Write || chain.kind == ChainKind::Erase) result_.holds = Holds::AsAsked;
  if (chain.kind == ChainKind::Write && verify_ && !verify_pages_.empty()) {
    // Read the pages just written back; the read's end decides. It starts once the engine
    // has returned from the end of the write.
    phase_ = Phase::Verifying;
    host_.post([this] {
      const Error error =
          engine_.start_page_read(verify_first_page_, static_cast<int>(verify_pages_.size()), task_);
      if (error && error.cause != Cause::LinkLost) {
        show(message_of(error));
        finish(Outcome::DeviceError);
      }
    });
    return;
  }
  if (chain.kind == ChainKind::Connection) return finish(Outcome::Completed);
  if (chain.kind == ChainKind::Read) {
    if (FlashArea* area = area_read_by(chain.task, engine_.data())) {
      // The pages read become the area's pages, and are counted.
      const int count = std::min({end.pages_read, area->pages.capacity()});
      for (int i = 0; i < count; ++i) area->pages.at(i) = engine_.transfer_pages().at(i);
      area->page_count = count;
      // The record count is recomputed from the pages read, not taken from page 0, and decides
      // whether save_area has anything to save.
      area->record_count = count_used_records(area->pages, count);
      result_.records = area->record_count;
      return save_area(*area);
    }
    return finish(Outcome::Completed);
  }
  if (writes(chain.task)) show({MessageId::DownloadFinished, {}});
  finish(Outcome::Completed);
}

void Operations::verify_read_ended() {
  const auto& read = engine_.transfer_pages();
  if (phase_ == Phase::Verifying) {
    for (int i = 0; i < static_cast<int>(verify_pages_.size()); ++i) {
      // Pages compare case-insensitively; the first mismatch names the device page, so with first
      // page 5 a mismatch at index 2 reports page 7.
      if (upper(read.at(i)) != upper(verify_pages_[static_cast<std::size_t>(i)])) {
        show(message_of({Cause::VerifyFailed, {}, verify_first_page_ + i}));
        return finish(Outcome::DeviceError);
      }
    }
    // Page 0 too: the counts that make the pages the device's database.
    phase_ = Phase::VerifyingPage0;
    // Deferred like the first verify read, for the same reason; the engine's read of page 0 fills
    // index 0 of the transfer buffer.
    host_.post([this] {
      if (const Error error = engine_.start_page_read(0, 1, task_); error && error.cause != Cause::LinkLost) {
        show(message_of(error));
        finish(Outcome::DeviceError);
      }
    });
    return;
  }
  // Page 0 compares exactly, with no case folding, against the page 0 the engine last sent.
  if (read.at(0) != engine_.written_page0()) {
    show(message_of({Cause::VerifyFailed, {}, 0}));
    return finish(Outcome::DeviceError);
  }
  show({MessageId::DownloadFinished, {}});
  show({MessageId::VerifyOk, {}});
  finish(Outcome::Completed);
}

// ---- read-back saves ------------------------------------------------------------------------

void Operations::save_area(FlashArea& area) {
  // No records means nothing to save, since an empty file would be no record file.
  if (area.record_count <= 0) {
    // The pages read hold no record: there is nothing to save (an empty file is no record file).
    display_.message({MessageId::NoData, {}});
    return finish(Outcome::Cancelled);
  }
  phase_ = Phase::Saving;
  // The area is captured by reference; it belongs to the engine's data, not to this call.
  display_.choose_file(FileRole::Save, [this, &area](const std::string& path) {
    if (path.empty()) return finish(Outcome::Cancelled);
    if (const Error failure = save_record_file(area.pages, area.record_count, path)) {
      // Without ask-again the first failure ends the task; with it the failure is shown and the
      // file dialog opens again, for as long as saves fail.
      if (!ask_again_for_save_) return reject(failure);
      show(message_of(failure));
      return save_area(area);
    }
    display_.message({MessageId::FileSaved, path});
    result_.saved_file = path;
    finish(Outcome::Completed);
  });
}

// ---- base database update -----------------------------------------------------------------

bool Operations::update_base() {
  if (!start(Task::Update)) return false;
  begin(Phase::Choosing);
  // The phase is closed before update_base_file so its own start() is not refused as busy.
  display_.choose_file(FileRole::Base, [this](const std::string& chosen) {
    phase_ = Phase::None;
    if (chosen.empty()) return finish(Outcome::Cancelled);
    update_base_file(chosen);
  });
  return true;
}

// Can also be called directly with a path; it returns false only when busy, and every other ending
// is reported through finish().
bool Operations::update_base_file(const std::string& chosen) {
  if (!start(Task::Update)) return false;
  if (const Error refusal = base_file_refusal(chosen)) {
    reject(refusal);
    return true;
  }
  auto& base = engine_.data().BaseArea;
  const std::string image = host_.page_image_path();
  const std::filesystem::path image_path = formats::path_from_utf8(image);
  std::error_code error;
  // An old page image is removed first, so a converter that makes nothing cannot leave a stale
  // image to be loaded; no image path, or a removal that fails, ends the task as a converter
  // failure.
  if (image.empty() || (std::filesystem::exists(image_path, error) &&
                        !std::filesystem::remove(image_path, error))) {
    base.page_count = 0;
    reject({Cause::Converter});
    return true;
  }
  const std::string converter = host_.converter_path(converter_for(chosen));

  // Host arguments are UTF-8 text. A name whose bytes are not UTF-8 (possible on Linux)
  // would reach the converter changed, naming another file or none: the converter gets a
  // symbolic link beside the page image instead, which names the chosen file exactly.
  std::string input = chosen;
  if (!formats::is_valid_utf8(chosen)) {
    // Any earlier alias is removed before the new link is made; a failure at either step ends as a
    // converter failure.
    const std::filesystem::path alias = formats::path_from_utf8(image + ".input");
    std::filesystem::remove(alias, error);
    const auto target = std::filesystem::absolute(formats::path_from_utf8(chosen), error);
    if (!error) std::filesystem::create_symlink(target, alias, error);
    if (error) {
      base.page_count = 0;
      reject({Cause::Converter});
      return true;
    }
    input = image + ".input";
  }

  begin(Phase::Converting);
  display_.progress({Step::Convert, 0, 0, 0, {}});
  if (converter.empty()) {
    // No converter path counts as a converter that did not run, which base_converted rejects.
    base_converted(input != chosen, false);
    return true;
  }
  host_.start_program(converter, converter_arguments(input, image),
                      [this, aliased = input != chosen](bool ran) { base_converted(aliased, ran); });
  return true;
}

void Operations::base_converted(bool aliased, bool ran) {
  auto& base = engine_.data().BaseArea;
  display_.progress_ended();
  // The page count is zeroed first, so every rejection below leaves the base area holding no
  // pages.
  base.page_count = 0;
  if (aliased) {
    std::error_code ignored;
    const std::filesystem::path alias = formats::path_from_utf8(host_.page_image_path() + ".input");
    // The alias is removed only while it is still a symbolic link, never a file that took its
    // name.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(alias, ignored)))
      std::filesystem::remove(alias, ignored);
  }

  const std::filesystem::path image_path = formats::path_from_utf8(host_.page_image_path());
  std::error_code error;
  formats::PageImageReader reader;
  if (!ran || !std::filesystem::exists(image_path, error) || !reader.open(image_path))
    return reject({Cause::Converter});
  // The file was judged before the conversion; what came out is judged again, since the
  // file may have changed meanwhile.
  const std::int64_t pages = reader.page_count();
  // Page count beyond the base area is rejected before any page is read into the buffer.
  if (pages > BASE_AREA_PAGES) return reject(too_large(pages * RECORDS_PER_PAGE));
  const int count = static_cast<int>(pages);
  for (int i = 0; i < count; ++i) {
    // Each page must both be read and be hexadecimal text; the progress bar advances per page, as
    // in 3 of 4 giving "read base data:75%".
    if (!reader.next_page(base.pages.at(i))) return reject({Cause::Converter});
    if (!formats::is_hex_text(base.pages.at(i)))
      return reject({Cause::FileFormat, "page " + std::to_string(i + 1) +
                                            " of the converted file is not hexadecimal text "
                                            "(the file changed after it was checked?)"});
    display_.progress({Step::Load, i + 1, count, i + 1, "read base data:" + percent_text(i + 1, count)});
  }
  reader.close();
  const int used = count_used_records(base.pages, count);
  if (used > BASE_RECORD_LIMIT) return reject(too_large(used));
  base.page_count = count;
  base.record_count = used;
  // A converter output with no pages sends nothing.
  if (count == 0) return finish(Outcome::FileRejected);
  // Area ranges are reset before the write, which uses the base area's own first page.
  engine_.data().reset_area_ranges();
  start_write(base.first_page, base.pages, base.page_count, used, 0);
}

// ---- user data upload ---------------------------------------------------------------------

bool Operations::upload_user_data() {
  if (!start(Task::UploadUser)) return false;
  begin(Phase::Choosing);
  display_.choose_file(FileRole::User, [this](const std::string& chosen) {
    if (chosen.empty()) return finish(Outcome::Cancelled);
    // load_user_file has already shown why a file was refused.
    if (load_user_file(chosen)) return finish(Outcome::FileRejected);
    auto& user = engine_.data().UserArea;
    start_write(USER_FIRST_PAGE, user.pages, user.page_count, user.record_count, 0);
  });
  return true;
}

Error Operations::load_user_file(const std::string& chosen) {
  auto& user = engine_.data().UserArea;
  // Counts and the first 16 pages are cleared first, so a refused file leaves the user area empty.
  user.record_count = 0;
  user.page_count = 0;
  clear_pages(user.pages, 16);

  const auto path = formats::path_from_utf8(chosen);
  Error refusal = user_file_refusal(chosen);
  std::optional<formats::RecordFileContents> contents;
  // The read is done only when the file was accepted; a read that fails after acceptance is
  // reported as unreadable.
  if (!refusal) contents = formats::read_record_file(path, USER_RECORD_LIMIT);
  if (!contents) {
    if (!refusal) refusal = {Cause::FileFormat, "the file cannot be read"};
    show(message_of(refusal));
    return refusal;
  }
  // Checked when chosen; checked again as read, since a file may change in between.
  if (contents->record_count > USER_RECORD_LIMIT) {
    const Error too_many{Cause::TooManyUserRecords};
    show(message_of(too_many));
    return too_many;
  }
  if (!std::all_of(contents->records.begin(), contents->records.end(),
                   [](const std::string& record) { return formats::is_hex_text(record); })) {
    const Error changed{Cause::FileFormat, "a record is not hexadecimal text (the file changed after it was checked?)"};
    show(message_of(changed));
    return changed;
  }
  // The records are packed into pages, which become the area's pages with their counts.
  const auto pages = formats::records_to_pages(contents->records);
  for (std::size_t i = 0; i < pages.size(); ++i) user.pages.at(static_cast<int>(i)) = pages[i];
  user.page_count = static_cast<int>(pages.size());
  user.record_count = static_cast<int>(contents->records.size());
  return {};
}

// ---- voice upload -------------------------------------------------------------------------

bool Operations::upload_voice_data() {
  if (!start(Task::UploadVoice)) return false;
  begin(Phase::Choosing);
  display_.choose_file(FileRole::Voice, [this](const std::string& chosen) {
    if (chosen.empty()) return finish(Outcome::Cancelled);
    // load_voice_file has already shown why a file was refused; a file with no voices ends
    // completed without sending.
    if (load_voice_file(chosen)) return finish(Outcome::FileRejected);
    auto& wave = engine_.data().WaveArea;
    if (wave.voice_count <= 0) return finish(Outcome::Completed);  // nothing to send
    engine_.data().reset_area_ranges();
    start_write(wave.first_page, wave.pages, wave.page_count, 0, wave.voice_count);
  });
  return true;
}

Error Operations::load_voice_file(const std::string& chosen) {
  auto& data = engine_.data();
  auto& wave = data.WaveArea;
  wave.voice_count = 0;
  wave.page_count = 0;
  data.clear_wave_index();

  // A format refusal is not returned here: the file is read again just below with the same limit,
  // and that read's problem is what is shown.
  if (Error refusal = voice_file_refusal(chosen); refusal && refusal.cause != Cause::FileFormat) {
    show(message_of(refusal));
    return refusal;
  }
  std::string problem;
  const auto voice = formats::read_voice_file(formats::path_from_utf8(chosen), WAVE_AREA_PAGES, &problem);
  if (!voice) {
    const Error refused{Cause::FileFormat, problem};
    show(message_of(refused));
    return refused;
  }
  const int count = static_cast<int>(voice->clips.size());
  int first = WAVE_FIRST_PAGE;
  for (int i = 0; i < count; ++i) {
    const auto& clip = voice->clips[static_cast<std::size_t>(i)];
    // Clips are laid end to end from WAVE_FIRST_PAGE: clips of 3 and 5 pages start at
    // WAVE_FIRST_PAGE and WAVE_FIRST_PAGE + 3; a clip whose voice number is below 1 gets no index
    // entry but still takes its pages.
    if (clip.voice >= 1) data.WaveIndex[clip.voice] = first;
    first += clip.pages;
    display_.progress({Step::Load, i + 1, count, i + 1, "read wave data:" + percent_text(i + 1, count)});
  }
  for (std::size_t i = 0; i < voice->pages.size(); ++i)
    wave.pages.at(static_cast<int>(i)) = voice->pages[i];
  wave.page_count = static_cast<int>(voice->pages.size());
  wave.voice_count = count;
  return {};
}

// ---- read-back ----------------------------------------------------------------------------

bool Operations::read_user_area() {
  if (!start(Task::ReadUser)) return false;
  // The record count is the one page 0 last gave; with none nothing is read, and the whole user
  // area is read otherwise.
  if (engine_.data().UserArea.record_count == 0) {
    display_.message({MessageId::NoData, {}});
    finish(Outcome::Cancelled);
    return true;
  }
  start_read(USER_FIRST_PAGE, USER_AREA_PAGES);
  return true;
}

bool Operations::read_base_area() {
  if (!start(Task::ReadBase)) return false;
  auto& base = engine_.data().BaseArea;
  if (base.record_count == 0) {
    display_.message({MessageId::NoData, {}});
    finish(Outcome::Cancelled);
    return true;
  }
  // Pages are the records rounded up: RECORDS_PER_PAGE + 1 records read 2 pages.
  base.page_count = base.record_count / RECORDS_PER_PAGE + (base.record_count % RECORDS_PER_PAGE ? 1 : 0);
  engine_.data().reset_area_ranges();
  start_read(BASE_FIRST_PAGE, base.page_count);
  return true;
}

bool Operations::read_wave_area() {
  if (!start(Task::ReadWave)) return false;
  // The wave area is always read to WAVE_READ_PAGES, with no count taken from page 0.
  engine_.data().WaveArea.page_count = WAVE_READ_PAGES;
  engine_.data().reset_area_ranges();
  start_read(WAVE_FIRST_PAGE, WAVE_READ_PAGES);
  return true;
}

// ---- erase --------------------------------------------------------------------------------

bool Operations::erase_user_area() {
  if (!start(Task::EraseUser)) return false;
  // The question is asked only when confirm_area_erases_ is set; afterwards page 0 is written with
  // the zeroed counts.
  erase_after(Question::EraseUser, confirm_area_erases_, USER_FIRST_PAGE, USER_LAST_PAGE,
              AfterErase::WritePage0);
  return true;
}

bool Operations::erase_base_area() {
  if (!start(Task::EraseBase)) return false;
  erase_after(Question::EraseBase, confirm_area_erases_, BASE_FIRST_PAGE, BASE_LAST_PAGE,
              AfterErase::WritePage0);
  return true;
}

bool Operations::erase_all_areas() {
  if (!start(Task::EraseAll)) return false;
  // The whole device is erased, always after asking; page 0 is then read and written back
  // sanitised, and no area's counts are zeroed beforehand.
  erase_after(Question::EraseAll, true, 0, LAST_DEVICE_PAGE, AfterErase::ReadPage0);
  return true;
}

void Operations::erase_after(Question question, bool ask, int first, int last, AfterErase after) {
  if (!ask) return start_erase(first, last, after);
  // The Choosing phase keeps other tasks refused while the question is open; it is closed in the
  // answer's callback before start_erase opens the Running phase.
  begin(Phase::Choosing);
  display_.ask(question, [this, first, last, after](bool yes) {
    phase_ = Phase::None;
    if (!yes) return finish(Outcome::Cancelled);
    start_erase(first, last, after);
  });
}

}  // namespace sentrel::engine
