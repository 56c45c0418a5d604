#include "sentrel/engine/operations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "formats/file_io.h"
#include "formats/input_check.h"
#include "formats/page_image.h"
#include "formats/record_file.h"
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

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::int32_t little_endian(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  if (size == 2) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

// A voice file read and checked completely before anything in the engine changes.
struct VoiceFile {
  int count = 0;
  std::vector<std::pair<int, int>> clips;  // voice number, pages
  std::vector<std::string> pages;
};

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

// "" for a regular file; the format error for a missing one or a folder (as a file that
// cannot be read); for anything else a message that says what it is. Nothing is opened.
std::string kind_refusal(const std::string& path) {
  const formats::FileKind kind = formats::file_kind(formats::path_from_utf8(path));
  switch (kind) {
    case formats::FileKind::Regular: return {};
    case formats::FileKind::Missing:
    case formats::FileKind::Directory: return MSG_FILE_FORMAT_ERROR;
    default:
      return "cannot open '" + path + "': it is " + formats::file_kind_text(kind) + ", not a regular file";
  }
}

std::string format_error(const std::string& problem) {
  return problem.empty() ? std::string(MSG_FILE_FORMAT_ERROR) : std::string(MSG_FILE_FORMAT_ERROR) + "\n" + problem;
}

bool is_hex_page(const std::string& page) {
  return std::all_of(page.begin(), page.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string too_large_message(std::int64_t records) {
  return "the file is too large for the device: " + std::to_string(records) +
         " records, the base area holds at most " + std::to_string(BASE_RECORD_LIMIT) + " records!";
}

std::string base_file_refusal(const std::string& path) {
  if (std::string refusal = kind_refusal(path); !refusal.empty()) return refusal;
  const auto file = formats::path_from_utf8(path);
  std::error_code error;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
  if (error) return MSG_FILE_FORMAT_ERROR;
  const bool binary = converter_for(path) == HEXLAY;
  // What the converter would make of this size: records of 8 bytes (binary) or of one
  // 18-byte line. More pages than the base area cannot be written whatever they hold, so
  // such a file is refused without being read.
  constexpr std::int64_t kRecordBytes = 8;
  const std::int64_t records =
      binary ? (size + kRecordBytes - 1) / kRecordBytes : formats::record_count_for_length(size);
  if ((records + RECORDS_PER_PAGE - 1) / RECORDS_PER_PAGE > BASE_AREA_PAGES) return too_large_message(records);
  std::int64_t used = 0;
  if (binary) {
    // A binary file is no text: only the first-line rule applies to it.
    if (formats::check_record_file(file) != 0) return MSG_FILE_FORMAT_ERROR;
    const auto counted = formats::binary_used_records(file);
    if (!counted) return MSG_FILE_FORMAT_ERROR;
    used = *counted;
  } else {
    const formats::RecordCheckResult check = formats::check_all_records(file);
    if (!check.passed) return format_error(check.problem);
    used = check.used_records;
  }
  // Page 0 carries at most BASE_RECORD_LIMIT base records; the device turns a larger count
  // into 0 at the next connect, and the database would be lost.
  if (used > BASE_RECORD_LIMIT) return too_large_message(used);
  return {};
}

std::string user_file_refusal(const std::string& path) {
  if (std::string refusal = kind_refusal(path); !refusal.empty()) return refusal;
  const formats::RecordCheckResult check = formats::check_all_records(formats::path_from_utf8(path));
  return check.passed ? std::string() : format_error(check.problem);
}

std::string voice_file_refusal(const std::string& path) { return kind_refusal(path); }

Operations::Operations(Engine& engine, Display& display, Host& host)
    : engine_(engine), display_(display), host_(host) {}

bool Operations::busy() const { return loading_ || engine_.busy() || phase_ == Phase::Verifying; }

bool Operations::refuse_if_busy() {
  if (!busy()) return false;
  display_.message_box(MSG_BUSY, Icon::Information);
  return true;
}

void Operations::end_without_chain(Outcome outcome) { display_.finished(outcome); }

void Operations::abandon() {
  ++generation_;
  phase_ = Phase::None;
  verify_pages_.clear();
}

bool Operations::begin_connect() {
  if (refuse_if_busy()) return false;
  abandon();
  return true;
}

void Operations::connect() {
  if (begin_connect()) host_.connect();
}

// ---- chains -------------------------------------------------------------------------------

bool Operations::start_write(int first_page, const PageBuffer& pages, int count,
                             const std::string& task) {
  phase_ = Phase::Writing;
  verify_first_page_ = first_page;
  verify_pages_.clear();
  if (verify_) {
    verify_pages_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) verify_pages_.push_back(pages.at(i));
  }
  // With a verify the write's end is announced only once the read has found it right.
  if (verify_) engine_.hold_next_end_message();
  StartResult result;
  try {
    result = engine_.start_page_write(first_page, pages, count, {task});
  } catch (const std::exception& error) {
    phase_ = Phase::None;
    engine_.hold_next_end_message(false);
    display_.message_box(std::string("device error:") + error.what(), Icon::Error);
    end_without_chain(Outcome::DeviceError);
    return false;
  }
  if (result == StartResult::Started) return true;
  engine_.hold_next_end_message(false);
  // A failed first command has been reported (and its end passed through on_finished).
  phase_ = Phase::None;
  verify_pages_.clear();
  if (result == StartResult::Empty) end_without_chain(Outcome::FileRejected);
  return false;
}

bool Operations::start_read(int first_page, int count, std::vector<std::string> tasks) {
  try {
    return engine_.start_page_read(first_page, count, std::move(tasks)) == StartResult::Started;
  } catch (const std::exception& error) {
    display_.message_box(std::string("device error:") + error.what(), Icon::Error);
    end_without_chain(Outcome::DeviceError);
    return false;
  }
}

bool Operations::start_erase(int first, int last, std::vector<std::string> tasks) {
  try {
    return engine_.send_erase(first, last, std::move(tasks)) == StartResult::Started;
  } catch (const std::exception& error) {
    display_.message_box(std::string("device error:") + error.what(), Icon::Error);
    end_without_chain(Outcome::DeviceError);
    return false;
  }
}

std::optional<Outcome> Operations::on_finished(Outcome outcome) {
  if (phase_ == Phase::Writing) {
    phase_ = Phase::None;
    if (outcome != Outcome::Completed || !verify_) {
      verify_pages_.clear();
      return outcome;
    }
    // Read the pages just written back; the read's end decides.
    phase_ = Phase::Verifying;
    const int count = static_cast<int>(verify_pages_.size());
    StartResult result;
    try {
      result = engine_.start_page_read(verify_first_page_, count, {TASK_READ_VERIFY, TASK_VERIFY_DATA});
    } catch (const std::exception& error) {
      phase_ = Phase::None;
      verify_pages_.clear();
      display_.message_box(std::string("device error:") + error.what(), Icon::Error);
      return Outcome::DeviceError;
    }
    if (result == StartResult::Started) return std::nullopt;
    if (result == StartResult::SendFailed) return std::nullopt;  // its end has been reported
    phase_ = Phase::None;
    verify_pages_.clear();
    return outcome;
  }
  if (phase_ == Phase::Verifying) {
    phase_ = Phase::None;
    std::vector<std::string> sent = std::move(verify_pages_);
    verify_pages_.clear();
    auto& tasks = engine_.task_list();
    if (!tasks.empty() && tasks.front() == TASK_VERIFY_DATA) tasks.clear();
    if (outcome != Outcome::Completed) return outcome;
    const auto& read = engine_.data().TransferBuffer;
    for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
      if (upper(read.at(i)) != upper(sent[static_cast<std::size_t>(i)])) {
        display_.message_box("verify error: device page " + std::to_string(verify_first_page_ + i) +
                                 " differs from what was written!",
                             Icon::Error);
        return Outcome::DeviceError;
      }
    }
    display_.picture_message(MSG_INFORMATION, PIC_DOWNLOAD_FINISHED, PIC_YES);
    display_.message_box(MSG_VERIFY_OK, Icon::Information);
    return Outcome::Completed;
  }
  return outcome;
}

// Page text goes to the device inside a "$...*" frame exactly as it stands, so a "$" or a
// "*" inside it would be taken by the device as framing: a "$" starts a new command (records
// spelling "$GPRMCDEL2001-4095*" would erase the base area). A voice file's pages are checked
// here; record files and page images are held to hexadecimal digits (is_hex_page), also after
// they were read, since a file may change between its check and its use.
static bool is_page_text(const std::string& page) {
  return std::none_of(page.begin(), page.end(), [](char c) { return c == '$' || c == '*'; });
}

// ---- base database update -----------------------------------------------------------------

bool Operations::update_base() {
  if (refuse_if_busy()) return false;
  auto& base = engine_.data().BaseArea;
  if (load_base_file() == 1 || base.page_count == 0) return false;
  display_.set_process_picture_visible(true);
  engine_.reset_area_ranges();
  return start_write(base.first_page, base.pages, base.page_count, TASK_DOWN_SYS);
}

void Operations::base_load_failed(const std::string& text) {
  engine_.data().BaseArea.page_count = 0;
  display_.message_box(text, Icon::Error);
  end_without_chain(Outcome::FileRejected);
}

int Operations::load_base_file() {
  auto& base = engine_.data().BaseArea;
  const std::string chosen = display_.choose_open_file(BASE_FILE_FILTER);
  if (chosen.empty()) {
    end_without_chain(Outcome::Cancelled);
    return 1;
  }
  if (const std::string refusal = base_file_refusal(chosen); !refusal.empty()) {
    display_.message_box(refusal, Icon::Error);
    end_without_chain(Outcome::FileRejected);
    return 1;
  }

  const std::uint64_t generation = generation_;
  loading_ = true;
  struct Loading {
    bool& flag;
    ~Loading() { flag = false; }
  } loading{loading_};

  const std::string image = host_.page_image_path();
  const std::filesystem::path image_path = formats::path_from_utf8(image);
  std::error_code error;
  if (image.empty() || (std::filesystem::exists(image_path, error) &&
                        !std::filesystem::remove(image_path, error))) {
    base_load_failed(MSG_CONVERTER_ERROR);
    return 0;
  }
  const std::string converter = host_.converter_path(converter_for(chosen));

  // Host arguments are UTF-8 text. A name whose bytes are not UTF-8 (possible on Linux)
  // would reach the converter changed, naming another file or none: the converter gets a
  // symbolic link beside the page image instead, which names the chosen file exactly.
  std::string input = chosen;
  const std::string alias = image + ".input";
  const std::filesystem::path alias_path = formats::path_from_utf8(alias);
  struct AliasRemover {
    const std::filesystem::path& path;
    ~AliasRemover() {
      std::error_code ignored;
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored)))
        std::filesystem::remove(path, ignored);
    }
  } alias_remover{alias_path};
  if (!formats::is_valid_utf8(chosen)) {
    std::filesystem::remove(alias_path, error);
    const auto target = std::filesystem::absolute(formats::path_from_utf8(chosen), error);
    if (!error) std::filesystem::create_symlink(target, alias_path, error);
    if (error) {
      base_load_failed(MSG_CONVERTER_ERROR);
      return 0;
    }
    input = alias;
  }

  display_.set_bar_visible(false);
  const bool ran =
      !converter.empty() && host_.run_and_wait(converter, converter_arguments(input, image));
  display_.set_bar_visible(true);
  display_.set_progress_visible(false);
  base.page_count = 0;
  if (generation != generation_) return 0;  // abandoned while the converter ran

  formats::PageImageReader reader;
  if (!ran || !std::filesystem::exists(image_path, error) || !reader.open(image_path)) {
    base_load_failed(MSG_CONVERTER_ERROR);
    return 0;
  }
  // The file was judged before the conversion; what came out is judged again, since the
  // file may have changed meanwhile.
  const std::int64_t pages = reader.page_count();
  if (pages > BASE_AREA_PAGES) {
    base_load_failed(too_large_message(pages * RECORDS_PER_PAGE));
    return 0;
  }
  const int count = static_cast<int>(pages);
  display_.set_progress(0, count);
  for (int i = 0; i < count; ++i) {
    if (!reader.next_page(base.pages.at(i))) {
      reader.close();
      base_load_failed(MSG_CONVERTER_ERROR);
      return 0;
    }
    if (!is_hex_page(base.pages.at(i))) {
      reader.close();
      base_load_failed(MSG_FILE_FORMAT_ERROR);
      return 0;
    }
    display_.set_progress(i + 1, count);
    display_.set_caption("read base data:" + percent_text(i + 1, count));
    display_.process_events();
    if (generation != generation_) return 0;  // abandoned while the pages loaded
  }
  reader.close();
  const int used = count_used_records(base.pages, count);
  if (used > BASE_RECORD_LIMIT) {
    base_load_failed(too_large_message(used));
    return 0;
  }
  base.page_count = count;
  base.record_count = used;
  if (count == 0) end_without_chain(Outcome::FileRejected);
  return 0;
}

// ---- user data upload ---------------------------------------------------------------------

bool Operations::upload_user_data() {
  if (refuse_if_busy()) return false;
  if (load_user_file() != 0) return false;
  auto& user = engine_.data().UserArea;
  return start_write(USER_FIRST_PAGE, user.pages, user.page_count, TASK_DOWN_USER);
}

int Operations::load_user_file() {
  auto& user = engine_.data().UserArea;
  const std::string chosen = display_.choose_open_file(USER_FILE_FILTER);
  if (chosen.empty()) {
    end_without_chain(Outcome::Cancelled);
    return 1;
  }
  user.record_count = 0;
  user.page_count = 0;
  clear_pages(user.pages, 16);

  const auto path = formats::path_from_utf8(chosen);
  const std::string refusal = user_file_refusal(chosen);
  std::optional<formats::RecordFileContents> contents;
  if (refusal.empty()) contents = formats::read_record_file(path, USER_RECORD_LIMIT);
  if (!contents) {
    display_.message_box(refusal.empty() ? std::string(MSG_FILE_FORMAT_ERROR) : refusal, Icon::Error);
    end_without_chain(Outcome::FileRejected);
    return 1;
  }
  if (contents->record_count > USER_RECORD_LIMIT)
    display_.message_box(MSG_USER_DATA_TOO_LONG, Icon::Error);

  if (!std::all_of(contents->records.begin(), contents->records.end(), is_hex_page)) {
    display_.message_box(MSG_FILE_FORMAT_ERROR, Icon::Error);
    end_without_chain(Outcome::FileRejected);
    return 1;
  }
  const int n = static_cast<int>(contents->records.size());
  int in_page = 0;
  for (const std::string& record : contents->records) {
    user.pages.at(user.page_count) += record;
    if (++in_page == RECORDS_PER_PAGE) {
      ++user.page_count;
      in_page = 0;
    }
  }
  if (in_page > 0) {
    for (; in_page < RECORDS_PER_PAGE; ++in_page) user.pages.at(user.page_count) += EMPTY_RECORD;
    ++user.page_count;
  }
  user.record_count = n;
  return 0;
}

// ---- voice upload -------------------------------------------------------------------------

bool Operations::upload_voice_data() {
  if (refuse_if_busy()) return false;
  if (load_voice_file() == 1) return false;
  auto& wave = engine_.data().WaveArea;
  if (wave.voice_count <= 0) return false;
  engine_.reset_area_ranges();
  return start_write(wave.first_page, wave.pages, wave.page_count, TASK_DOWN_VOICE);
}

int Operations::load_voice_file() {
  auto& data = engine_.data();
  auto& wave = data.WaveArea;
  const std::string chosen = display_.choose_open_file(VOICE_FILE_FILTER);
  if (chosen.empty()) {
    end_without_chain(Outcome::Cancelled);
    return 1;
  }
  wave.voice_count = 0;
  wave.page_count = 0;
  engine_.clear_wave_index();

  auto reject = [&] {
    display_.message_box(MSG_FILE_FORMAT_ERROR, Icon::Error);
    end_without_chain(Outcome::FileRejected);
    return 0;
  };

  if (const std::string refusal = voice_file_refusal(chosen);
      !refusal.empty() && refusal != MSG_FILE_FORMAT_ERROR) {
    display_.message_box(refusal, Icon::Error);
    end_without_chain(Outcome::FileRejected);
    return 0;
  }
  File file(formats::open_regular_file(formats::path_from_utf8(chosen)));
  if (!file) return reject();
  unsigned char head[10];
  if (formats::read_bytes(file.get(), head, sizeof head) != sizeof head) return reject();
  if (std::string(reinterpret_cast<const char*>(head), 8) != "WAVEDATA") return reject();
  const int count = little_endian(head + 8, 2);
  if (count < 0 || count > VOICE_COUNT_LIMIT) return reject();
  if (count == 0) {
    end_without_chain(Outcome::Completed);  // nothing to load, nothing to send
    return 0;
  }

  // The index records, checked before any page is read.
  std::vector<std::pair<int, int>> clips;  // voice number, pages
  std::int64_t total_pages = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char record[6];
    if (formats::read_bytes(file.get(), record, sizeof record) != sizeof record) return reject();
    const int voice = little_endian(record, 2);
    const std::int32_t size = little_endian(record + 2, 4);
    if (voice < 0 || voice > VOICE_SLOTS || size < 0) return reject();
    clips.emplace_back(voice, size / PAGE_CHARS);
    total_pages += size / PAGE_CHARS;
  }
  if (total_pages > WAVE_AREA_PAGES) return reject();

  // The pages, clip after clip.
  std::vector<std::string> pages;
  pages.reserve(static_cast<std::size_t>(total_pages));
  display_.set_progress(0, count);
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < clips[static_cast<std::size_t>(i)].second; ++k) {
      std::string page(PAGE_CHARS, '\0');
      if (formats::read_bytes(file.get(), page.data(), page.size()) != page.size()) return reject();
      if (!is_page_text(page)) return reject();
      pages.push_back(std::move(page));
    }
    display_.set_progress(i + 1, count);
    display_.set_caption("read wave data:" + percent_text(i + 1, count));
  }

  // Accepted: the area and the index take the file's contents.
  int first = WAVE_FIRST_PAGE;
  for (const auto& [voice, clip_pages] : clips) {
    if (voice >= 1) data.WaveIndex[voice] = first;
    first += clip_pages;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) wave.pages.at(static_cast<int>(i)) = std::move(pages[i]);
  wave.page_count = static_cast<int>(pages.size());
  wave.voice_count = count;
  return 0;
}

// ---- read-back ----------------------------------------------------------------------------

bool Operations::read_user_area() {
  if (refuse_if_busy()) return false;
  if (engine_.data().UserArea.record_count == 0) {
    display_.message_box(MSG_NO_DATA, Icon::Information);
    end_without_chain(Outcome::Cancelled);
    return false;
  }
  return start_read(USER_FIRST_PAGE, USER_AREA_PAGES, {TASK_READ_USERDATA, TASK_SAVE_USERDATA});
}

bool Operations::read_base_area() {
  if (refuse_if_busy()) return false;
  auto& base = engine_.data().BaseArea;
  if (base.record_count == 0) {
    display_.message_box(MSG_NO_DATA, Icon::Information);
    end_without_chain(Outcome::Cancelled);
    return false;
  }
  base.page_count = base.record_count / RECORDS_PER_PAGE + (base.record_count % RECORDS_PER_PAGE ? 1 : 0);
  engine_.reset_area_ranges();
  return start_read(BASE_FIRST_PAGE, base.page_count, {TASK_READ_BASEDATA, TASK_SAVE_BASEDATA});
}

bool Operations::read_wave_area() {
  if (refuse_if_busy()) return false;
  engine_.data().WaveArea.page_count = WAVE_READ_PAGES;
  engine_.reset_area_ranges();
  return start_read(WAVE_FIRST_PAGE, WAVE_READ_PAGES, {TASK_READ_WAVEDATA, TASK_SAVE_WAVEDATA});
}

// ---- erase --------------------------------------------------------------------------------

bool Operations::erase_user_area() {
  if (refuse_if_busy()) return false;
  return start_erase(USER_FIRST_PAGE, USER_LAST_PAGE, {TASK_ERASE_USERDATA, TASK_WRITE_STRUCT});
}

bool Operations::erase_base_area() {
  if (refuse_if_busy()) return false;
  return start_erase(BASE_FIRST_PAGE, BASE_LAST_PAGE, {TASK_ERASE_BASEDATA, TASK_WRITE_STRUCT});
}

bool Operations::erase_all_areas() {
  if (refuse_if_busy()) return false;
  if (!display_.confirm(MSG_ERASE_ALL_QUESTION)) {
    end_without_chain(Outcome::Cancelled);
    return false;
  }
  // The question was modal: something may have started meanwhile.
  if (refuse_if_busy()) return false;
  return start_erase(0, LAST_DEVICE_PAGE, {TASK_ERASE_ALLDATA, TASK_READ_STRUCTINFO});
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
