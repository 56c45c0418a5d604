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

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string percent_text(std::int64_t done, std::int64_t total) {
  return std::to_string(total > 0 ? done * 100 / total : 0) + "%";
}

}  // namespace

void clear_pages(PageBuffer& pages, int n) {
  n = std::min(n, pages.capacity());
  for (int i = 0; i < n; ++i) pages.at(i).clear();
}

std::string extension_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

const std::string& converter_for(const std::string& path) {
  return upper(extension_name(path)) == "BIN" ? HEXLAY : RECLAY;
}

std::vector<std::string> converter_arguments(const std::string& input, const std::string& output) {
  return {"'" + input + "'", "'" + output + "'"};
}

// ---- what a chosen file is and holds --------------------------------------------------------

namespace {

// Nothing for a regular file; the format error for a missing one or a folder (as a file
// that cannot be read); for anything else a message that says what it is. Nothing is opened.
std::optional<Message> kind_refusal(const std::string& path) {
  const formats::FileKind kind = formats::file_kind(formats::path_from_utf8(path));
  switch (kind) {
    case formats::FileKind::Regular: return std::nullopt;
    case formats::FileKind::Missing: return Message{MessageId::FileFormatError, "there is no such file"};
    case formats::FileKind::Directory: return Message{MessageId::FileFormatError, "it is a folder"};
    default:
      return Message{MessageId::FileUnusable, "cannot open '" + path + "': it is " +
                                                  formats::file_kind_text(kind) + ", not a regular file"};
  }
}


}  // namespace

Message too_large(std::int64_t records) {
  return {MessageId::FileTooLarge, "the file is too large for the device: " + std::to_string(records) +
                                       " records, the base area holds at most " +
                                       std::to_string(BASE_RECORD_LIMIT) + " records!"};
}

std::optional<Message> base_file_refusal(const std::string& path) {
  if (auto refusal = kind_refusal(path)) return refusal;
  const auto file = formats::path_from_utf8(path);
  std::error_code error;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
  if (error) return Message{MessageId::FileFormatError, "the file cannot be read: " + error.message()};
  const bool binary = converter_for(path) == HEXLAY;
  // What the converter would make of this size: records of 8 bytes (binary) or of one
  // 18-byte line. More pages than the base area cannot be written whatever they hold, so
  // such a file is refused without being read.
  constexpr std::int64_t kRecordBytes = 8;
  const std::int64_t records =
      binary ? (size + kRecordBytes - 1) / kRecordBytes : formats::record_count_for_length(size);
  if ((records + RECORDS_PER_PAGE - 1) / RECORDS_PER_PAGE > BASE_AREA_PAGES) return too_large(records);
  std::int64_t used = 0;
  if (binary) {
    // A binary file is no text: only the first-line rule applies to it.
    if (const std::string problem = formats::first_line_problem(file); !problem.empty())
      return Message{MessageId::FileFormatError,
                     problem + " (a .bin file is taken only when its first line, up to the first CR, "
                               "is 16 or 17 characters, none above 'F')"};
    const auto counted = formats::binary_used_records(file);
    if (!counted) return Message{MessageId::FileFormatError, "the file cannot be read"};
    used = *counted;
  } else {
    const formats::RecordCheckResult check = formats::check_all_records(file);
    if (!check.passed) return Message{MessageId::FileFormatError, check.problem};
    used = check.used_records;
  }
  // Page 0 carries at most BASE_RECORD_LIMIT base records; the device turns a larger count
  // into 0 at the next connect, and the database would be lost.
  if (used > BASE_RECORD_LIMIT) return too_large(used);
  return std::nullopt;
}

std::optional<Message> user_file_refusal(const std::string& path) {
  if (auto refusal = kind_refusal(path)) return refusal;
  const auto file = formats::path_from_utf8(path);
  const formats::RecordCheckResult check = formats::check_all_records(file);
  if (!check.passed) return Message{MessageId::FileFormatError, check.problem};
  // The user area holds USER_RECORD_LIMIT records: a larger file is refused whole, never
  // written in part.
  if (check.records > USER_RECORD_LIMIT)
    return Message{MessageId::UserDataTooLong,
                   "the file holds " + std::to_string(check.records) +
                       " records, the user area holds at most " + std::to_string(USER_RECORD_LIMIT)};
  return std::nullopt;
}

std::optional<Message> voice_file_refusal(const std::string& path) {
  if (auto refusal = kind_refusal(path)) return refusal;
  // The whole file is judged: its index, its pages and that they fit the wave area.
  std::string problem;
  if (!formats::read_voice_file(formats::path_from_utf8(path), WAVE_AREA_PAGES, &problem))
    return Message{MessageId::FileFormatError, problem};
  return std::nullopt;
}

std::string save_record_file(const PageBuffer& pages, int n, const std::string& path) {
  if (n < 0) throw std::invalid_argument("negative record count");
  const int full = n / RECORDS_PER_PAGE;
  const int rest = n % RECORDS_PER_PAGE;
  if (full + (rest > 0 ? 1 : 0) > pages.capacity())
    throw std::out_of_range(std::to_string(n) + " records beyond the page buffer");
  std::string content;
  content.reserve(static_cast<std::size_t>(n) * (RECORD_CHARS + 2));
  for (int i = 0; i < n; ++i) {
    const std::string& text = pages.at(i / RECORDS_PER_PAGE);
    const std::size_t start = static_cast<std::size_t>(RECORD_CHARS) * (i % RECORDS_PER_PAGE);
    if (start < text.size()) content.append(text, start, RECORD_CHARS);
    content.append("\r\n");
  }
  // What is saved can be read in again: the same check as for a file the user chooses.
  if (const auto check = formats::check_record_bytes(content); !check.passed)
    return "cannot write the file '" + path + "': what was read is no record file (" + check.problem + ")";
  // A link is followed, a device or a pipe in the name's place is refused untouched, an
  // existing file keeps its permissions and is replaced only once the new one is complete.
  const formats::SaveResult saved = formats::save_file(formats::path_from_utf8(path), content);
  if (!saved.ok) return "cannot write the file '" + path + "': " + saved.reason;
  return {};
}

Operations::Operations(Engine& engine, Display& display, Host& host)
    : engine_(engine), display_(display), host_(host) {
  engine_.on_chain_end = [this](const ChainEnd& end) { on_chain_end(end); };
}

bool Operations::busy() const { return phase_ != Phase::None || engine_.busy(); }

bool Operations::refuse_if_busy() {
  if (!busy()) return false;
  display_.message({MessageId::Busy, {}});
  return true;
}

void Operations::finish(Outcome outcome) {
  phase_ = Phase::None;
  verify_pages_.clear();
  display_.operation_ended(outcome);
}

void Operations::reject(Message message) {
  display_.message(std::move(message));
  finish(Outcome::FileRejected);
}

void Operations::device_error(const std::exception& error) {
  display_.message({MessageId::DeviceError, error.what()});
  finish(Outcome::DeviceError);
}

void Operations::connect() {
  if (refuse_if_busy()) return;
  host_.connect();
}

void Operations::search_ended(Outcome outcome) { finish(outcome); }

// ---- chains -------------------------------------------------------------------------------

void Operations::started(StartResult result) {
  switch (result) {
    case StartResult::Started:
    case StartResult::SendFailed:  // reported, and its end has come through on_chain_end
      return;
    case StartResult::Empty:
      finish(Outcome::FileRejected);
      return;
    case StartResult::Busy:
      display_.message({MessageId::Busy, {}});
      finish(Outcome::Cancelled);
      return;
  }
}

void Operations::start_write(int first_page, const PageBuffer& pages, int count,
                             const std::string& task) {
  if (dry_run_) return finish(count > 0 ? Outcome::Completed : Outcome::FileRejected);
  begin(Phase::Running);
  verify_first_page_ = first_page;
  verify_pages_.clear();
  if (verify_) {
    verify_pages_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) verify_pages_.push_back(pages.at(i));
  }
  try {
    // With verify, "Download finished" waits until the pages have been read back.
    started(engine_.start_page_write(first_page, pages, count, !verify_, task));
  } catch (const std::exception& error) {
    device_error(error);
  }
}

void Operations::start_read(int first_page, int count, AfterRead after, const std::string& task) {
  begin(Phase::Running);
  try {
    started(engine_.start_page_read(first_page, count, after, task));
  } catch (const std::exception& error) {
    device_error(error);
  }
}

void Operations::start_erase(int first, int last, AfterErase after, const std::string& task) {
  begin(Phase::Running);
  try {
    started(engine_.send_erase(first, last, after, task));
  } catch (const std::exception& error) {
    device_error(error);
  }
}

void Operations::on_chain_end(const ChainEnd& end) {
  // Page 0 is written last: a chain cut short after it changed pages leaves page 0
  // describing what the device held before.
  if (end.partial) display_.message({MessageId::PartialDatabase, end.chain.name});
  if (phase_ == Phase::Verifying || phase_ == Phase::VerifyingPage0) {
    verify_read_ended(end.outcome);
    return;
  }
  const Chain& chain = end.chain;
  if (chain.kind == ChainKind::Write && end.outcome == Outcome::Completed && verify_ &&
      !verify_pages_.empty()) {
    // Read the pages just written back; the read's end decides.
    phase_ = Phase::Verifying;
    try {
      const auto result = engine_.start_page_read(
          verify_first_page_, static_cast<int>(verify_pages_.size()), AfterRead::Keep, chain.name);
      if (result == StartResult::Busy || result == StartResult::Empty) finish(Outcome::DeviceError);
    } catch (const std::exception& error) {
      device_error(error);
    }
    return;
  }
  if (chain.kind == ChainKind::Read && end.outcome == Outcome::Completed) {
    const auto& data = engine_.data();
    switch (chain.after_read) {
      case AfterRead::IntoUserArea: return save_area(data.UserArea);
      case AfterRead::IntoBaseArea: return save_area(data.BaseArea);
      case AfterRead::IntoWaveArea: return save_area(data.WaveArea);
      default: break;
    }
  }
  finish(end.outcome);
}

void Operations::verify_read_ended(Outcome outcome) {
  if (outcome != Outcome::Completed) return finish(outcome);
  const auto& read = engine_.data().TransferBuffer;
  if (phase_ == Phase::Verifying) {
    for (int i = 0; i < static_cast<int>(verify_pages_.size()); ++i) {
      if (upper(read.at(i)) != upper(verify_pages_[static_cast<std::size_t>(i)])) {
        display_.message({MessageId::VerifyFailed, {}, verify_first_page_ + i});
        return finish(Outcome::DeviceError);
      }
    }
    // Page 0 too: the counts that make the pages the device's database.
    phase_ = Phase::VerifyingPage0;
    try {
      const auto result = engine_.start_page_read(0, 1, AfterRead::Keep, TASK_READ_STRUCTINFO);
      if (result == StartResult::Busy || result == StartResult::Empty) finish(Outcome::DeviceError);
    } catch (const std::exception& error) {
      device_error(error);
    }
    return;
  }
  if (read.at(0) != engine_.written_page0()) {
    display_.message({MessageId::VerifyFailed, {}, 0});
    return finish(Outcome::DeviceError);
  }
  display_.message({MessageId::DownloadFinished, {}});
  display_.message({MessageId::VerifyOk, {}});
  finish(Outcome::Completed);
}

// ---- read-back saves ------------------------------------------------------------------------

void Operations::save_area(const FlashArea& area) {
  if (area.record_count <= 0) {
    // The pages read hold no record: there is nothing to save (an empty file is no record file).
    display_.message({MessageId::NoData, {}});
    return finish(Outcome::Cancelled);
  }
  phase_ = Phase::Saving;
  display_.choose_file(FileRole::Save, [this, &area](const std::string& path) {
    if (path.empty()) return finish(Outcome::Cancelled);
    const std::string failure = save_record_file(area.pages, area.record_count, path);
    if (!failure.empty()) {
      display_.message({MessageId::SaveFailed, failure});
      if (ask_again_for_save_) return save_area(area);
      return finish(Outcome::FileRejected);
    }
    display_.message({MessageId::FileSaved, path});
    finish(Outcome::Completed);
  });
}

// ---- base database update -----------------------------------------------------------------

bool Operations::update_base() {
  if (refuse_if_busy()) return false;
  begin(Phase::Choosing);
  display_.choose_file(FileRole::Base, [this](const std::string& chosen) {
    phase_ = Phase::None;
    if (chosen.empty()) return finish(Outcome::Cancelled);
    update_base_file(chosen);
  });
  return true;
}

bool Operations::update_base_file(const std::string& chosen) {
  if (refuse_if_busy()) return false;
  if (auto refusal = base_file_refusal(chosen)) {
    reject(std::move(*refusal));
    return true;
  }
  auto& base = engine_.data().BaseArea;
  const std::string image = host_.page_image_path();
  const std::filesystem::path image_path = formats::path_from_utf8(image);
  std::error_code error;
  if (image.empty() || (std::filesystem::exists(image_path, error) &&
                        !std::filesystem::remove(image_path, error))) {
    base.page_count = 0;
    reject({MessageId::ConverterError, {}});
    return true;
  }
  const std::string converter = host_.converter_path(converter_for(chosen));

  // Host arguments are UTF-8 text. A name whose bytes are not UTF-8 (possible on Linux)
  // would reach the converter changed, naming another file or none: the converter gets a
  // symbolic link beside the page image instead, which names the chosen file exactly.
  std::string input = chosen;
  if (!formats::is_valid_utf8(chosen)) {
    const std::filesystem::path alias = formats::path_from_utf8(image + ".input");
    std::filesystem::remove(alias, error);
    const auto target = std::filesystem::absolute(formats::path_from_utf8(chosen), error);
    if (!error) std::filesystem::create_symlink(target, alias, error);
    if (error) {
      base.page_count = 0;
      reject({MessageId::ConverterError, {}});
      return true;
    }
    input = image + ".input";
  }

  begin(Phase::Converting);
  display_.progress({Step::Convert, 0, 0, 0, {}});
  if (converter.empty()) {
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
  base.page_count = 0;
  if (aliased) {
    std::error_code ignored;
    const std::filesystem::path alias = formats::path_from_utf8(host_.page_image_path() + ".input");
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(alias, ignored)))
      std::filesystem::remove(alias, ignored);
  }

  const std::filesystem::path image_path = formats::path_from_utf8(host_.page_image_path());
  std::error_code error;
  formats::PageImageReader reader;
  if (!ran || !std::filesystem::exists(image_path, error) || !reader.open(image_path))
    return reject({MessageId::ConverterError, {}});
  // The file was judged before the conversion; what came out is judged again, since the
  // file may have changed meanwhile.
  const std::int64_t pages = reader.page_count();
  if (pages > BASE_AREA_PAGES) return reject(too_large(pages * RECORDS_PER_PAGE));
  const int count = static_cast<int>(pages);
  for (int i = 0; i < count; ++i) {
    if (!reader.next_page(base.pages.at(i))) return reject({MessageId::ConverterError, {}});
    if (!formats::is_hex_text(base.pages.at(i)))
      return reject({MessageId::FileFormatError, "page " + std::to_string(i + 1) +
                                                     " of the converted file is not hexadecimal text "
                                                     "(the file changed after it was checked?)"});
    display_.progress({Step::Load, i + 1, count, i + 1, "read base data:" + percent_text(i + 1, count)});
  }
  reader.close();
  const int used = count_used_records(base.pages, count);
  if (used > BASE_RECORD_LIMIT) return reject(too_large(used));
  base.page_count = count;
  base.record_count = used;
  if (count == 0) return finish(Outcome::FileRejected);
  engine_.reset_area_ranges();
  start_write(base.first_page, base.pages, base.page_count, TASK_DOWN_SYS);
}

// ---- user data upload ---------------------------------------------------------------------

bool Operations::upload_user_data() {
  if (refuse_if_busy()) return false;
  begin(Phase::Choosing);
  display_.choose_file(FileRole::User, [this](const std::string& chosen) {
    if (chosen.empty()) return finish(Outcome::Cancelled);
    if (load_user_file(chosen) != 0) return finish(Outcome::FileRejected);
    auto& user = engine_.data().UserArea;
    start_write(USER_FIRST_PAGE, user.pages, user.page_count, TASK_DOWN_USER);
  });
  return true;
}

int Operations::load_user_file(const std::string& chosen) {
  auto& user = engine_.data().UserArea;
  user.record_count = 0;
  user.page_count = 0;
  clear_pages(user.pages, 16);

  const auto path = formats::path_from_utf8(chosen);
  const auto refusal = user_file_refusal(chosen);
  std::optional<formats::RecordFileContents> contents;
  if (!refusal) contents = formats::read_record_file(path, USER_RECORD_LIMIT);
  if (!contents) {
    display_.message(refusal ? *refusal : Message{MessageId::FileFormatError, "the file cannot be read"});
    return 1;
  }
  // Checked when chosen; checked again as read, since a file may change in between.
  if (contents->record_count > USER_RECORD_LIMIT) {
    display_.message({MessageId::UserDataTooLong, {}});
    return 1;
  }
  if (!std::all_of(contents->records.begin(), contents->records.end(),
                   [](const std::string& record) { return formats::is_hex_text(record); })) {
    display_.message({MessageId::FileFormatError, "a record is not hexadecimal text (the file changed "
                                                   "after it was checked?)"});
    return 1;
  }
  const auto pages = formats::records_to_pages(contents->records);
  for (std::size_t i = 0; i < pages.size(); ++i) user.pages.at(static_cast<int>(i)) = pages[i];
  user.page_count = static_cast<int>(pages.size());
  user.record_count = static_cast<int>(contents->records.size());
  return 0;
}

// ---- voice upload -------------------------------------------------------------------------

bool Operations::upload_voice_data() {
  if (refuse_if_busy()) return false;
  begin(Phase::Choosing);
  display_.choose_file(FileRole::Voice, [this](const std::string& chosen) {
    if (chosen.empty()) return finish(Outcome::Cancelled);
    if (load_voice_file(chosen) != 0) return finish(Outcome::FileRejected);
    auto& wave = engine_.data().WaveArea;
    if (wave.voice_count <= 0) return finish(Outcome::Completed);  // nothing to send
    engine_.reset_area_ranges();
    start_write(wave.first_page, wave.pages, wave.page_count, TASK_DOWN_VOICE);
  });
  return true;
}

int Operations::load_voice_file(const std::string& chosen) {
  auto& data = engine_.data();
  auto& wave = data.WaveArea;
  wave.voice_count = 0;
  wave.page_count = 0;
  engine_.clear_wave_index();

  if (auto refusal = voice_file_refusal(chosen); refusal && refusal->id != MessageId::FileFormatError) {
    display_.message(*refusal);
    return 1;
  }
  std::string problem;
  const auto voice = formats::read_voice_file(formats::path_from_utf8(chosen), WAVE_AREA_PAGES, &problem);
  if (!voice) {
    display_.message({MessageId::FileFormatError, problem});
    return 1;
  }
  const int count = static_cast<int>(voice->clips.size());
  int first = WAVE_FIRST_PAGE;
  for (int i = 0; i < count; ++i) {
    const auto& clip = voice->clips[static_cast<std::size_t>(i)];
    if (clip.voice >= 1) data.WaveIndex[clip.voice] = first;
    first += clip.pages;
    display_.progress({Step::Load, i + 1, count, i + 1, "read wave data:" + percent_text(i + 1, count)});
  }
  for (std::size_t i = 0; i < voice->pages.size(); ++i)
    wave.pages.at(static_cast<int>(i)) = voice->pages[i];
  wave.page_count = static_cast<int>(voice->pages.size());
  wave.voice_count = count;
  return 0;
}

// ---- read-back ----------------------------------------------------------------------------

bool Operations::read_user_area() {
  if (refuse_if_busy()) return false;
  if (engine_.data().UserArea.record_count == 0) {
    display_.message({MessageId::NoData, {}});
    finish(Outcome::Cancelled);
    return true;
  }
  start_read(USER_FIRST_PAGE, USER_AREA_PAGES, AfterRead::IntoUserArea, TASK_READ_USERDATA);
  return true;
}

bool Operations::read_base_area() {
  if (refuse_if_busy()) return false;
  auto& base = engine_.data().BaseArea;
  if (base.record_count == 0) {
    display_.message({MessageId::NoData, {}});
    finish(Outcome::Cancelled);
    return true;
  }
  base.page_count = base.record_count / RECORDS_PER_PAGE + (base.record_count % RECORDS_PER_PAGE ? 1 : 0);
  engine_.reset_area_ranges();
  start_read(BASE_FIRST_PAGE, base.page_count, AfterRead::IntoBaseArea, TASK_READ_BASEDATA);
  return true;
}

bool Operations::read_wave_area() {
  if (refuse_if_busy()) return false;
  engine_.data().WaveArea.page_count = WAVE_READ_PAGES;
  engine_.reset_area_ranges();
  start_read(WAVE_FIRST_PAGE, WAVE_READ_PAGES, AfterRead::IntoWaveArea, TASK_READ_WAVEDATA);
  return true;
}

// ---- erase --------------------------------------------------------------------------------

bool Operations::erase_user_area() {
  if (refuse_if_busy()) return false;
  erase_after(Question::EraseUser, confirm_area_erases_, USER_FIRST_PAGE, USER_LAST_PAGE,
              AfterErase::ClearUserArea, TASK_ERASE_USERDATA);
  return true;
}

bool Operations::erase_base_area() {
  if (refuse_if_busy()) return false;
  erase_after(Question::EraseBase, confirm_area_erases_, BASE_FIRST_PAGE, BASE_LAST_PAGE,
              AfterErase::ClearBaseArea, TASK_ERASE_BASEDATA);
  return true;
}

bool Operations::erase_all_areas() {
  if (refuse_if_busy()) return false;
  erase_after(Question::EraseAll, true, 0, LAST_DEVICE_PAGE, AfterErase::ReadStruct, TASK_ERASE_ALLDATA);
  return true;
}

void Operations::erase_after(Question question, bool ask, int first, int last, AfterErase after,
                             const std::string& task) {
  if (!ask) return start_erase(first, last, after, task);
  begin(Phase::Choosing);
  display_.ask(question, [this, first, last, after, task](bool yes) {
    phase_ = Phase::None;
    if (!yes) return finish(Outcome::Cancelled);
    start_erase(first, last, after, task);
  });
}

// ---- dispatchers --------------------------------------------------------------------------

void Operations::NEW_COMMAND_Click(int index) {
  switch (index) {
    case 0: update_base(); break;
    case 1: upload_user_data(); break;
    case 2: upload_voice_data(); break;
    case 3: connect(); break;
    case 4: erase_user_area(); break;
    case 5: host_.unload(); break;
    case 6: read_user_area(); break;
    default: break;
  }
}

void Operations::CONN_STATUS(int index) {
  switch (index) {
    case 0: connect(); break;
    case 1: update_base(); break;
    case 2: host_.unload(); break;
    default: break;
  }
}

}  // namespace sentrel::engine
