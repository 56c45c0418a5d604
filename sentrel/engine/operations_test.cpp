// The operations against the in-memory device: what each one loads, sends and leaves.
#include "sentrel/engine/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "formats/command_line.h"
#include "formats/page_image.h"
#include "formats/record_file.h"
#include "sentrel/engine/core.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/fake_device.h"
#include "sentrel/engine/testing/fakes.h"

namespace sentrel::engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeDevice;
using testing::FakeDisplay;
using Texts = std::vector<std::string>;

// A page as the fake device holds it when nothing was written or after an erase: 1024 'F'
// characters. Tests compare the page just past the written ones with it, to show a write of n
// pages touched exactly n.
const std::string ERASED(1024, 'F');

// Runs no program: by default it "converts" like RECLAY (record text to page image), using
// the quoted arguments exactly as a converter's start-up reads them.
struct FakeHost : Host {
  // One recorded start_program call, the program's path and its arguments exactly as passed, so a
  // test can check which converter was chosen and how both paths were quoted.
  struct Run {
    std::string program;
    std::vector<std::string> args;
  };
  // The converter "runs" at once; its end is reported as the event loop would.
  void start_program(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(bool)> done) override {
    // Recorded before anything else, so a run whose start fails (starts false) still shows in
    // runs.
    runs.push_back({program, args});
    // Lets a test act while the operation waits on its converter, for example start a second
    // operation and see it refused as busy.
    if (during_run) during_run();
    // Reported as a program that could not be started: nothing is converted and no page image is
    // written.
    if (!starts) return done(false);
    // The paths reach convert with their single quotes removed, as the converters' start-up reads
    // them; with convert null nothing is written, so the operation finds no page image and shows
    // the converter error.
    if (convert) convert(formats::strip_single_quotes(args.at(0)), formats::strip_single_quotes(args.at(1)));
    // The end is reported before start_program returns, so an accepted update has converted,
    // loaded and sent its first frame by the time update_base returns; started() relies on that.
    done(true);
  }
  // With have_converters false every name gives "", which the operations take as a missing
  // converter ("DLL HEXLAY erro!").
  std::string converter_path(const std::string& name) override { return have_converters ? "/app/" + name : ""; }
  // Set by SetUp to BIN_TMP inside the test's own folder, so TearDown removes every page image.
  std::string page_image_path() override { return image; }

  // The default convert: reads the record file, packs its records into pages and writes them as
  // the page image.
  static void reclay(const std::string& input, const std::string& output) {
    auto records = formats::read_record_file(input);
    // A file that cannot be read leaves no page image, the same end as convert being null.
    if (!records) return;
    formats::write_page_image_file(output, formats::records_to_pages(records->records));
  }

  // Every start_program call in order; tests that loop over cases clear it, so runs[0] belongs to
  // the current case.
  std::vector<Run> runs;
  std::string image;
  // False makes every start fail with done(false).
  bool starts = true;
  bool have_converters = true;
  // Replaceable per test: a lambda can write any page image (oversized, with a tail, with empty
  // pages) without a record file to match.
  std::function<void(const std::string&, const std::string&)> convert = reclay;
  std::function<void()> during_run;
};

// The k-th test record: k + 1 as 16 zero-padded uppercase hexadecimal digits, so record(0) is
// "0000000000000001" and record(255) is "0000000000000100"; 17 chars leave room for snprintf's
// terminator.
std::string record(int k) {
  char text[17];
  std::snprintf(text, sizeof text, "%016X", k + 1);
  return text;
}

// n records, each followed by line_end; with CR LF a record takes 18 bytes, so records_text(65) is
// 1170 bytes. Passing "\n" builds the LF-only files the checks refuse.
std::string records_text(int n, const std::string& line_end = "\r\n") {
  std::string text;
  for (int k = 0; k < n; ++k) text += record(k) + line_end;
  return text;
}

// The page that holds records first..first+63 of records_text, completed with EMPTY_RECORD.
std::string page_of_records(int first, int n) {
  // 64 records of 16 characters make one 1024-character page.
  std::string page;
  // Positions at or past n are padded, e.g. page_of_records(64, 65) is record 64 followed by 63
  // EMPTY_RECORD entries.
  for (int k = first; k < first + 64; ++k) page += k < n ? record(k) : EMPTY_RECORD;
  return page;
}

// One clip of a test voice file: its voice number, its size in bytes, and the hexadecimal digit
// its first page is filled with.
struct Clip {
  int voice;
  std::int32_t size;
  char fill;
};

// Little-endian, low byte first: 150 gives 0x96 then 0x00; 0x8000 gives 0x00 then 0x80, which the
// loader reads as the count -32768.
void put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Little-endian over four bytes; the cast to uint32_t keeps the shifts defined for negative sizes.
void put32(std::string& out, std::int32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
}

// A voice file: each clip's data is size bytes of page text; byte j of clip c is the
// hexadecimal digit (fill + j / 1024) mod 16, so every page of a clip is recognisable.
std::string voice_file(const std::vector<Clip>& clips, int count = -1, const std::string& tag = "WAVEDATA") {
  // Layout: the 8-byte tag, a 2-byte count, 6 bytes per clip (voice 2, size 4), then every clip's
  // data in order; with 3 clips the data starts at byte 8 + 2 + 18 = 28.
  std::string out = tag;
  put16(out, count < 0 ? static_cast<int>(clips.size()) : count);
  for (const Clip& c : clips) {
    put16(out, c.voice);
    put32(out, c.size);
  }
  for (const Clip& c : clips)
    for (std::int32_t j = 0; j < c.size; ++j) {
      // fill must be one of the 16 digits; 'A' gives start 10. Example: fill '4', size 1500: bytes
      // 0..1023 are '4', bytes 1024..1499 are '5'.
      const int start = std::string_view("0123456789ABCDEF").find(c.fill);
      // The digit moves on every 1024 bytes and wraps after 'F' to '0', so each page of a clip
      // differs from the one before.
      out += "0123456789ABCDEF"[(start + j / 1024) % 16];
    }
  return out;
}

// Each test gets its own temporary folder, a fake device attached to the engine, and a Core that
// wires device, display and host together; engine and operations are references into that Core.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the folder keeps tests apart; remove_all below clears what an earlier run
    // with the same seed and name left.
    dir = fs::temp_directory_path() /
          ("operations_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    host.image = (dir / "BIN_TMP").string();
    // From here the fake device answers the engine's frames, but only when a test calls deliver,
    // so a started chain stays running until then.
    device.attach(engine);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Written in binary so CR LF and raw bytes land unchanged; subfolders in name are created first.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Also makes the file the fake display's answer to the next open-file dialog.
  std::string choose(const std::string& name, const std::string& bytes) {
    return display.open_file = file(name, bytes);
  }
  // True once any frame has reached the device; most refusal tests end by checking it stays false.
  bool sent_anything() const { return !device.frames.empty(); }
  // Decodes flash page 0 with read_struct_page, showing the counts and voice index the device
  // itself now stores.
  EngineData page0() const {
    EngineData data;
    read_struct_page(data, device.flash[0]);
    return data;
  }
  std::vector<std::string> message_texts() const { return display.texts(); }
  // Whether the operation just started left a chain running (the fake device has not
  // answered yet).
  bool started(bool accepted) const { return accepted && operations.busy(); }

  fs::path dir;
  FakeDevice device;
  FakeDisplay display;
  FakeHost host;
  // Declared after device, display and host, which it takes, and before engine and operations,
  // which are read from it; members are built in this order.
  Core core{device, display, host};
  Engine& engine = core.engine();
  Operations& operations = core.operations();
};

// ---- base database update ---------------------------------------------------------------

TEST_F(OperationsTest, ConverterIsChosenByTheExtensionAndGetsBothPathsQuoted) {
  // Only the extension BIN, in any case, picks hexlay; "x.bin/noext" shows the extension is taken
  // from the last path component alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", "reclay"},  {"a.TXT", "reclay"},  {"a.Mdb", "reclay"},      {"noext", "reclay"},
      {"a.bin", "hexlay"},  {"a.BIN", "hexlay"},  {"a.doc", "reclay"},      {"x.bin/noext", "reclay"},
#ifndef _WIN32
      // A backslash in a file name: POSIX only (on Windows it separates folders).
      {"it's a \\ file.mdb", "reclay"},
#endif
  };
  // With no page image each case stops at the converter error, nothing left running, so the loop
  // can go on without delivering.
  host.convert = nullptr;  // no BIN_TMP: each ends with the converter error
  for (const auto& [name, converter] : cases) {
    SCOPED_TRACE(name);
    host.runs.clear();
    const std::string path = choose(name, records_text(2));
    EXPECT_FALSE(started(operations.update_base()));
    ASSERT_EQ(host.runs.size(), 1u);
    EXPECT_EQ(host.runs[0].program, "/app/" + converter);
    // Both paths arrive inside one pair of single quotes, also the name holding an apostrophe and
    // a backslash.
    EXPECT_EQ(host.runs[0].args, (std::vector<std::string>{"'" + path + "'", "'" + host.image + "'"}));
  }
  // The first open dialog of the update uses the base-file filter.
  EXPECT_EQ(display.filters.front(), "GPS FILE(*.mdb)|*.mdb");
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, FileThatFailsItsCheckStopsBeforeTheConverter) {
  // A record file has every record checked, the fault named on a second line; a binary
  // file only its first line.
  const std::string good = records_text(3);
  // Each case names its first faulty line and what is wrong with it on the second line of the
  // message.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"empty.mdb", "", "file format error!\nthe file holds no record"},
      {"short.mdb", "0123456789ABCDE\r\n", "file format error!\nline 1: 15 characters; a record has 16"},
      {"long.mdb", "0123456789ABCDEF01\r\n", "file format error!\nline 1: more than 16 characters; a record has 16"},
      {"letter.mdb", "0123456789ABCDEG\r\n",
       "file format error!\nline 1: character 16 is 'G', not an uppercase hexadecimal digit (0-9, A-F)"},
      {"later.mdb", good + "not hex at all!!\r\n" + good,
       "file format error!\nline 4: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)"},
      {"lf.mdb", records_text(3, "\n"), "file format error!\nline 1 ends with LF alone; every record ends with CR LF"},
      {"binary.BIN", std::string("\x01\x02\xFF\x80", 4) + std::string(40, 'z'),
       "file format error!\nline 1: byte 3 is 0xFF, above 'F' (a .bin file is taken only when its first "
       "line, up to the first CR, is 16 or 17 characters, none above 'F')"},
  };
  for (const auto& [name, bytes, message] : cases) {
    SCOPED_TRACE(name);
    display.messages.clear();
    display.outcomes.clear();
    choose(name, bytes);
    // Every refusal ends the operation at once with FileRejected, so none of them leaves anything
    // running.
    EXPECT_FALSE(started(operations.update_base()));
    EXPECT_EQ(display.texts(), (Texts{message}));
    EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::FileRejected}));
  }
  // A name that does not exist is refused by the same check, before any converter.
  display.open_file = (dir / "missing.mdb").string();
  display.messages.clear();
  EXPECT_FALSE(started(operations.update_base()));
  EXPECT_EQ(message_texts(), (std::vector<std::string>{"file format error!\nthere is no such file"}));
  EXPECT_TRUE(host.runs.empty());
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, BinaryFileIsCheckedOnlyByItsFirstLine) {
  // The length 12 keeps the leading NUL byte, which a plain C string would end at; past the first
  // line nothing is checked.
  choose("points.bin", "0123456789ABCDEF\r\n" + std::string("\x00\xFFnot text$*", 12));
  // The page image is written here, so what the binary file holds after its first line never
  // matters.
  host.convert = [](const std::string&, const std::string& output) {
    std::ofstream(output, std::ios::binary) << page_of_records(0, 3);
  };
  EXPECT_TRUE(started(operations.update_base()));
  EXPECT_TRUE(display.messages.empty());
}

#ifndef _WIN32
TEST_F(OperationsTest, NamedPipesAreRefusedUnopened) {
  // Opening a FIFO without a writer would wait for good; it must be refused by what it is.
  const std::string fifo = (dir / "pipe.mdb").string();
  // A FIFO with no writer: opening it for reading would block, so the refusal must come from its
  // type alone.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string message = "cannot open '" + fifo + "': it is a named pipe (FIFO), not a regular file";
  // Member-function pointers walk the three uploads with the same file and the same expected
  // refusal.
  for (auto start : {&Operations::update_base, &Operations::upload_user_data, &Operations::upload_voice_data}) {
    display.messages.clear();
    display.outcomes.clear();
    display.open_file = fifo;
    EXPECT_FALSE(started((operations.*start)()));
    EXPECT_EQ(display.texts(), (Texts{message}));
    EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::FileRejected}));
  }
  EXPECT_TRUE(host.runs.empty());
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, NameThatIsNotUtf8ReachesTheConverterUnchanged) {
  // The converter gets a link beside the page image that names the chosen file's bytes.
  const std::string chosen = choose("in\xff.mdb", records_text(65));
  // A decoy holding one record under the U+FFFD spelling of the name: loading 65 records shows the
  // converter read the chosen bytes and not a name rebuilt from text.
  file("in\xef\xbf\xbd.mdb", records_text(1));  // the name as U+FFFD would spell it
  ASSERT_TRUE(started(operations.update_base()));
  ASSERT_EQ(host.runs.size(), 1u);
  // The converter gets the page image path plus ".input", a link to the chosen file, instead of
  // the name itself.
  EXPECT_EQ(host.runs[0].args[0], "'" + host.image + ".input'");
  EXPECT_EQ(engine.data().BaseArea.record_count, 65);
  EXPECT_FALSE(fs::exists(fs::symlink_status(host.image + ".input")));  // removed after use
}
#endif

TEST_F(OperationsTest, BaseFilesBeyondTheBaseRecordLimitAreRefusedBeforeConverting) {
  // 133120 records are 2080 pages of 64, fewer than the 2095 pages of the base area.
  const std::string limit = "the base area holds at most 133120 records!";
  const std::string full = records_text(BASE_RECORD_LIMIT);
  const std::string empty_line = std::string(EMPTY_RECORD) + "\r\n";
  std::string empty_tail;
  // 900 lines of EMPTY_RECORD: 133120 + 900 = 134020 records need 2095 pages (134020 / 64 rounded
  // up), which still fits.
  for (int k = 0; k < 900; ++k) empty_tail += empty_line;
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // "" when the file is taken
  };
  // The two empty tails give 134920 records, 2109 pages, more than the area: refused by the size
  // without reading. A .bin counts 8 bytes a record, rounded up: 8 * 133120 + 1 bytes are 133121
  // records, 512 * 2095 + 1 bytes are 134081; the minus 18 keeps the total size exact after the
  // first line.
  const std::vector<Case> cases = {
      {"one record more.mdb", full + records_text(1),
       "the file is too large for the device: 133121 records, " + limit},
      {"full.mdb", full, ""},
      // Empty records at the end are not counted in page 0 and fit the base area.
      {"empty records after.mdb", full + empty_tail, ""},
      // More pages than the base area: refused by the size alone.
      {"beyond the area.mdb", full + empty_tail + empty_tail,
       "the file is too large for the device: 134920 records, " + limit},
      {"one record more.bin", "0123456789ABCDEF\r\n" + std::string(8 * BASE_RECORD_LIMIT + 1 - 18, '\x01'),
       "the file is too large for the device: 133121 records, " + limit},
      {"full.bin", "0123456789ABCDEF\r\n" + std::string(8 * BASE_RECORD_LIMIT - 18, '\x01'), ""},
      {"beyond the area.bin", "0123456789ABCDEF\r\n" + std::string(512 * 2095 + 1 - 18, '\xff'),
       "the file is too large for the device: 134081 records, " + limit},
  };
  // An accepted file reaches one converter run and stops there; a refused one runs nothing.
  host.convert = nullptr;  // a converter run shows "DLL HEXLAY erro!"
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display.messages.clear();
    host.runs.clear();
    choose(c.name, c.bytes);
    EXPECT_FALSE(started(operations.update_base()));
    if (c.message.empty()) {
      EXPECT_EQ(host.runs.size(), 1u);
    } else {
      EXPECT_TRUE(host.runs.empty());
      EXPECT_EQ(display.texts(), (Texts{c.message}));
    }
  }
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, CancelledDialogDoesNothing) {
  // An empty name is the fake dialog's cancel.
  display.open_file = "";
  EXPECT_FALSE(started(operations.update_base()));
  EXPECT_TRUE(display.messages.empty());
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Cancelled}));
}

TEST_F(OperationsTest, ConversionFailuresShowTheConverterError) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no BIN_TMP written", [](FakeHost& h) { h.convert = nullptr; }},
      {"converter cannot start", [](FakeHost& h) { h.starts = false; }},
      {"converter missing", [](FakeHost& h) { h.have_converters = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case; FakeHost{} also clears image, which is then set again.
    host = FakeHost{};
    host.image = (dir / "BIN_TMP").string();
    c.arrange(host);
    // A stale two-page image put in BIN_TMP before each run: the operation must delete it before
    // converting, as the final checks show (no pages loaded, no file left).
    file("BIN_TMP", std::string(2048, 'A'));  // an old page image must not be loaded
    display.messages.clear();
    choose("base.mdb", records_text(65));
    EXPECT_FALSE(started(operations.update_base()));
    // The same converter message for every failure, whichever converter ran.
    EXPECT_EQ(display.texts(), (Texts{"DLL HEXLAY erro!"}));
    EXPECT_EQ(engine.data().BaseArea.page_count, 0);
    EXPECT_FALSE(fs::exists(host.image));
  }
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, PageImageThatCannotBeDeletedIsAConverterError) {
  // A non-empty folder in the page image's place cannot be deleted, so the update stops before
  // starting any converter.
  fs::create_directories(host.image + "/inside");  // a folder in BIN_TMP's place
  choose("base.mdb", records_text(3));
  EXPECT_FALSE(started(operations.update_base()));
  EXPECT_EQ(message_texts(), (std::vector<std::string>{"DLL HEXLAY erro!"}));
  EXPECT_TRUE(host.runs.empty());
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, PageImageBeyondTheLimitIsRefusedBeforeSending) {
  // The file was taken; the page image is judged again (the file may have changed).
  const struct {
    int pages;
    int empty_pages;  // of them, at the end, all 'F'
    bool taken;
  } cases[] = {{2096, 16, false}, {2081, 0, false}, {2080, 0, true}, {2095, 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages);
    display.messages.clear();
    device.frames.clear();
    // Captures c by value, since the lambda outlives this loop step inside host.
    host.convert = [c](const std::string&, const std::string& output) {
      std::ofstream(output, std::ios::binary) << std::string(static_cast<std::size_t>(c.pages - c.empty_pages) * 1024, 'A')
                                              << std::string(static_cast<std::size_t>(c.empty_pages) * 1024, 'F');
    };
    choose("big.mdb", records_text(2));
    const bool went = started(operations.update_base());
    if (!c.taken) {
      EXPECT_FALSE(went);
      ASSERT_EQ(display.messages.size(), 1u);
      EXPECT_EQ(display.messages[0].id, MessageId::FileTooLarge);
      EXPECT_NE(display.texts()[0].find("at most 133120 records"), std::string::npos);
      EXPECT_EQ(engine.data().BaseArea.page_count, 0);
      EXPECT_FALSE(sent_anything());
    } else {
      EXPECT_TRUE(went);
      EXPECT_TRUE(display.messages.empty());
      // The base area starts at page 2001, so the write chain begins there.
      EXPECT_EQ(device.frames.front(), "$GPRMCWRITE,2001*");
      EXPECT_EQ(engine.data().BaseArea.record_count, 133120);
      // Ends the write so the next case is not refused as busy.
      device.deliver();  // the write ends before the next case
    }
  }
}

TEST_F(OperationsTest, BaseUpdateOf65RecordsWritesTwoPagesAndPage0) {
  // 65 records: a full page of 64 plus a page holding one, so two base pages.
  choose("base.mdb", records_text(65));
  ASSERT_TRUE(started(operations.update_base()));
  EXPECT_EQ(engine.data().BaseArea.page_count, 2);
  EXPECT_EQ(engine.data().BaseArea.record_count, 65);
  EXPECT_EQ(engine.chain().task, Task::Update);
  // Progress is shown per page loaded: 1 of 2 gives 50%, 2 of 2 gives 100%.
  EXPECT_NE(std::find(display.captions.begin(), display.captions.end(), "read base data:50%"),
            display.captions.end());
  EXPECT_NE(std::find(display.captions.begin(), display.captions.end(), "read base data:100%"),
            display.captions.end());
  EXPECT_TRUE(operations.busy());

  device.deliver();
  EXPECT_EQ(device.flash[2001], page_of_records(0, 65));
  EXPECT_EQ(device.flash[2002], page_of_records(64, 65));
  // The page after the two written stays untouched.
  EXPECT_EQ(device.flash[2003], ERASED);
  EXPECT_EQ(page0().BaseArea.record_count, 65);
  EXPECT_EQ(display.ids().back(), MessageId::DownloadFinished);
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
  EXPECT_TRUE(fs::exists(host.image));  // left after loading
  EXPECT_FALSE(operations.busy());
}

TEST_F(OperationsTest, PageImageWithATailLoadsOnlyWholePages) {
  // A full page, an all-'F' page and a 100-byte tail: the tail is dropped, two pages load, and
  // only the 64 real records are counted.
  host.convert = [](const std::string&, const std::string& output) {
    std::ofstream(output, std::ios::binary) << page_of_records(0, 64) << std::string(1024, 'F')
                                            << std::string(100, 'A');
  };
  choose("base.bin", records_text(1));
  ASSERT_TRUE(started(operations.update_base()));
  EXPECT_EQ(engine.data().BaseArea.page_count, 2);
  EXPECT_EQ(engine.data().BaseArea.record_count, 64);
}

TEST_F(OperationsTest, PageImageWithoutAWholePageWritesNothing) {
  // 1000 bytes are less than one 1024-byte page, so nothing loads and nothing is sent.
  host.convert = [](const std::string&, const std::string& output) {
    std::ofstream(output, std::ios::binary) << std::string(1000, 'A');
  };
  choose("base.mdb", records_text(1));
  EXPECT_FALSE(started(operations.update_base()));
  EXPECT_TRUE(display.messages.empty());
  EXPECT_EQ(engine.data().BaseArea.record_count, 0);
  EXPECT_FALSE(sent_anything());
}

// ---- user data upload ---------------------------------------------------------------------

TEST_F(OperationsTest, UserFilesLoadIntoPagesOf64Records) {
  struct Case {
    const char* name;
    std::string bytes;
    int records;
    int pages;
  };
  // 960 records fill the 15 user pages exactly; the last case drops the final CR LF and still
  // loads all 65.
  const std::vector<Case> cases = {
      {"960", records_text(960), 960, 15},
      {"65", records_text(65), 65, 2},
      {"65 without the last CR LF", records_text(65).substr(0, 65 * 18 - 2), 65, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display.messages.clear();
    choose("user.txt", c.bytes);
    ASSERT_EQ(operations.load_user_file(display.open_file), Error{});
    const auto& user = engine.data().UserArea;
    EXPECT_EQ(user.record_count, c.records);
    EXPECT_EQ(user.page_count, c.pages);
    EXPECT_TRUE(display.messages.empty());
    for (int p = 0; p < user.page_count; ++p) EXPECT_EQ(user.pages[p].size(), 1024u);
    // The entry after the last loaded page stays empty.
    EXPECT_TRUE(user.pages[user.page_count].empty());
  }
}

// A file larger than the user area is refused whole, by the check a dry run makes too:
// nothing is written, not even the records that would fit.
TEST_F(OperationsTest, UserFileBeyondTheAreaIsRefusedWhole) {
  // 961 is one record past the 15 * 64 = 960 the user area holds.
  for (const int records : {961, 1000}) {
    SCOPED_TRACE(records);
    display.messages.clear();
    choose("user.txt", records_text(records));
    // Called directly, the refusal gives its cause and text; the upload below must show exactly
    // that message.
    const Error refusal = user_file_refusal(display.open_file);
    ASSERT_EQ(refusal.cause, Cause::TooManyUserRecords);
    EXPECT_EQ(error_text(refusal), "filedata more than userdata space,maybe lost some data!\nthe file holds " +
                                          std::to_string(records) + " records, the user area holds at most 960");
    EXPECT_FALSE(started(operations.upload_user_data()));
    EXPECT_EQ(display.messages, std::vector<Message>{message_of(refusal)});
    EXPECT_EQ(engine.data().UserArea.record_count, 0);
    EXPECT_FALSE(sent_anything());
  }
}

TEST_F(OperationsTest, UserFileWithAFaultyRecordIsRefused) {
  // Cut in 18-byte slices, a file of LF line ends would put records one character later on
  // each line; every record is checked, so it is refused naming its first faulty line.
  std::string lf_file = record(0) + "\r\n";
  for (int k = 1; k < 10; ++k) lf_file += record(k) + "\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {lf_file, "line 2 ends with LF alone; every record ends with CR LF"},
      {records_text(100) + "not hex at all!!\r\n", "line 101: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)"},
      // Beyond the 960 records that are loaded, too.
      {records_text(1000) + "0123", "line 1001: 4 characters; a record has 16"},
  };
  for (const auto& [bytes, problem] : cases) {
    SCOPED_TRACE(problem);
    display.messages.clear();
    choose("user.txt", bytes);
    EXPECT_FALSE(started(operations.upload_user_data()));
    EXPECT_EQ(display.texts(), (Texts{"file format error!\n" + problem}));
    EXPECT_EQ(engine.data().UserArea.record_count, 0);
  }
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, UserUploadWritesPagesFrom1AndTheRecordCount) {
  choose("user.txt", records_text(65));
  ASSERT_TRUE(started(operations.upload_user_data()));
  EXPECT_EQ(engine.chain().task, Task::UploadUser);
  // The user area starts at page 1.
  EXPECT_EQ(device.frames.front(), "$GPRMCWRITE,0001*");
  EXPECT_EQ(display.filters, std::vector<std::string>{"gps data(*.txt;)|*.txt"});
  device.deliver();
  EXPECT_EQ(device.flash[1], page_of_records(0, 65));
  EXPECT_EQ(device.flash[2], page_of_records(64, 65));
  EXPECT_EQ(device.flash[3], ERASED);
  EXPECT_EQ(page0().UserArea.record_count, 65);
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
}

TEST_F(OperationsTest, RejectedUserFileLeavesTheUserAreaCleared) {
  // Loads 70 records first, so the refusal below must clear what was already there.
  choose("user.txt", records_text(70));
  ASSERT_EQ(operations.load_user_file(display.open_file), Error{});
  choose("bad.txt", "not a record file\r\n");
  EXPECT_FALSE(started(operations.upload_user_data()));
  ASSERT_EQ(message_texts().size(), 1u);
  EXPECT_EQ(message_texts()[0].substr(0, 19), "file format error!\n");
  EXPECT_EQ(engine.data().UserArea.record_count, 0);
  EXPECT_EQ(engine.data().UserArea.page_count, 0);
  EXPECT_TRUE(engine.data().UserArea.pages[0].empty());
  EXPECT_FALSE(sent_anything());
}

// ---- voice upload -------------------------------------------------------------------------

TEST_F(OperationsTest, VoiceFileOfThreeClipsFillsPagesAndTheIndex) {
  // 2048 bytes: 2 pages; 1500: 1 page, its last 476 bytes are read as the next clip's start.
  const std::string bytes = voice_file({{3, 2048, '0'}, {1, 1500, '4'}, {150, 1024, '8'}});
  choose("voice.WBN", bytes);
  ASSERT_TRUE(started(operations.upload_voice_data()));
  const auto& data = engine.data();
  EXPECT_EQ(data.WaveArea.voice_count, 3);
  EXPECT_EQ(data.WaveArea.page_count, 4);
  // The index maps a voice number to its first page; a voice the file does not name stays 0.
  EXPECT_EQ(data.WaveIndex[3], 16);
  EXPECT_EQ(data.WaveIndex[1], 18);
  EXPECT_EQ(data.WaveIndex[150], 19);
  EXPECT_EQ(data.WaveIndex[2], 0);
  const std::size_t pages_start = 10 + 3 * 6;
  for (int p = 0; p < 4; ++p) EXPECT_EQ(data.WaveArea.pages[p], bytes.substr(pages_start + 1024 * p, 1024));
  EXPECT_EQ(data.WaveArea.pages[3].substr(0, 476), std::string(476, '5'));
  // One progress step per clip: 1, 2, 3 of 3.
  for (const char* caption : {"read wave data:33%", "read wave data:66%", "read wave data:100%"})
    EXPECT_NE(std::find(display.captions.begin(), display.captions.end(), caption), display.captions.end());
  EXPECT_EQ(display.filters.back(), "Voice File(*.WBN)|*.WBN|All (*.*)|*.*");
  EXPECT_EQ(engine.chain().task, Task::UploadVoice);

  device.deliver();
  for (int p = 0; p < 4; ++p) EXPECT_EQ(device.flash[16 + p], data.WaveArea.pages[p]);
  EXPECT_EQ(device.flash[20], ERASED);
  const EngineData written = page0();
  EXPECT_EQ(written.WaveArea.voice_count, 3);
  EXPECT_EQ(written.WaveIndex[3], 16);
  EXPECT_EQ(written.WaveIndex[1], 18);
  EXPECT_EQ(written.WaveIndex[150], 19);

  // Loading the same file again gives the same pages and index.
  const std::string first_page = data.WaveArea.pages[0];
  // Loading again replaces the area and gives the same pages and index.
  ASSERT_EQ(operations.load_voice_file(display.open_file), Error{});
  EXPECT_EQ(data.WaveArea.page_count, 4);
  EXPECT_EQ(data.WaveArea.pages[0], first_page);
  EXPECT_EQ(data.WaveIndex[1], 18);
}

TEST_F(OperationsTest, VoiceFilesAcceptedAsTheyAre) {
  std::vector<Clip> many;
  for (int v = 1; v <= 150; ++v) many.push_back({v, 1024, 'A'});
  choose("150.WBN", voice_file(many));
  ASSERT_EQ(operations.load_voice_file(display.open_file), Error{});
  EXPECT_EQ(engine.data().WaveArea.voice_count, 150);
  // Voice n of the 150 one-page clips starts at page 16 + n - 1.
  EXPECT_EQ(engine.data().WaveIndex[150], 16 + 149);

  // Voice 7 appears twice: the later clip wins, after 1 + 1 pages, so index 18; voice 150 from the
  // previous load is cleared.
  choose("duplicate.WBN", voice_file({{7, 1024, 'A'}, {0, 1024, 'B'}, {7, 2048, 'C'}}));
  ASSERT_EQ(operations.load_voice_file(display.open_file), Error{});
  EXPECT_EQ(engine.data().WaveArea.page_count, 4);
  EXPECT_EQ(engine.data().WaveIndex[7], 18);
  EXPECT_EQ(engine.data().WaveIndex[150], 0);
  EXPECT_TRUE(display.messages.empty());
}

TEST_F(OperationsTest, VoiceFileWithoutClipsStartsNothingAndSaysNothing) {
  // No clips loads no voices and is not a refusal, so no message is shown.
  choose("none.WBN", voice_file({}));
  EXPECT_FALSE(started(operations.upload_voice_data()));
  EXPECT_TRUE(display.messages.empty());
  EXPECT_EQ(engine.data().WaveArea.voice_count, 0);
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, RejectedVoiceFilesSendNothingAndLeaveNoVoices) {
  std::vector<Clip> many;
  // 151 clips, one more than a voice file may hold.
  for (int v = 1; v <= 151; ++v) many.push_back({v, 1024, 'A'});
  const std::string good = voice_file({{1, 2048, 'A'}, {2, 1024, 'B'}});
  // Each refusal says why in a second line.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"151 clips", voice_file(many), "the file counts 151 clips; a voice file holds at most 150"},
      {"tag in lower case", voice_file({{1, 1024, 'A'}}, -1, "wavedata"),
       "the file starts with 'wavedata', not 'WAVEDATA': it is no voice file"},
      {"negative count", voice_file({{1, 1024, 'A'}}, 0x8000),
       "the file counts -32768 clips; a voice file holds at most 150"},
      {"voice number 151", voice_file({{151, 1024, 'A'}}),
       "clip 1 has the voice number 151; numbers go from 0 to 150"},
      {"voice number -1", voice_file({{-1, 1024, 'A'}}), "clip 1 has the voice number -1; numbers go from 0 to 150"},
      {"clips beyond the wave area", voice_file({{1, 1000 * 1024, 'A'}, {2, 986 * 1024, 'A'}}),
       "the clips fill 1986 pages; the wave area holds 1985"},
      {"file shorter than its clips", good.substr(0, good.size() - 1), "the file ends inside page 3 of 3 of its clips"},
      {"index cut short", good.substr(0, 10 + 6 + 3), "the file ends inside the index of its clips (clip 2)"},
      {"shorter than the header", std::string("WAVEDA"), "the file starts with 'WAVEDA', not 'WAVEDATA': it is no voice file"},
  };
  for (const auto& [name, bytes, why] : cases) {
    SCOPED_TRACE(name);
    // Set to non-zero before each case, so the checks below prove a refusal clears them.
    engine.data().WaveArea.voice_count = 9;
    engine.data().WaveIndex[5] = 99;
    display.messages.clear();
    choose("voice.WBN", bytes);
    EXPECT_FALSE(started(operations.upload_voice_data()));
    EXPECT_EQ(display.texts(), (Texts{"file format error!\n" + why}));
    EXPECT_EQ(engine.data().WaveArea.voice_count, 0);
    EXPECT_EQ(engine.data().WaveArea.page_count, 0);
    EXPECT_EQ(engine.data().WaveIndex[5], 0);
  }
  EXPECT_FALSE(sent_anything());

  // 1985 pages fit exactly.
  display.messages.clear();
  // 1000 + 985 pages equal the 1985 of the wave area; the 1986 above are refused.
  choose("full.WBN", voice_file({{1, 1000 * 1024, 'A'}, {2, 985 * 1024, 'A'}}));
  EXPECT_EQ(operations.load_voice_file(display.open_file), Error{});
  EXPECT_EQ(engine.data().WaveArea.page_count, 1985);
  EXPECT_TRUE(display.messages.empty());
}

TEST_F(OperationsTest, CancelledVoiceDialogChangesNothing) {
  // Loaded first, so the cancelled dialog must keep this voice and its index.
  choose("voice.WBN", voice_file({{4, 2048, 'A'}}));
  ASSERT_EQ(operations.load_voice_file(display.open_file), Error{});
  display.open_file = "";
  EXPECT_FALSE(started(operations.upload_voice_data()));
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Cancelled}));
  EXPECT_EQ(engine.data().WaveArea.voice_count, 1);
  EXPECT_EQ(engine.data().WaveArea.page_count, 2);
  EXPECT_EQ(engine.data().WaveIndex[4], 16);
}

// ---- read-back ----------------------------------------------------------------------------

TEST_F(OperationsTest, ReadExtents) {
  struct Case {
    const char* name;
    std::function<bool(Operations&, EngineData&)> start;
    Task task;
    int first;
    int pages;
  };
  // A base read covers the pages its records need (64 fit one, 65 need two); the user read takes
  // all 15 pages whatever the count; the wave read takes 73 pages from 16.
  const std::vector<Case> cases = {
      {"base 64", [](Operations& o, EngineData& d) { d.BaseArea.record_count = 64; return o.read_base_area(); },
       Task::ReadBase, 2001, 1},
      {"base 65", [](Operations& o, EngineData& d) { d.BaseArea.record_count = 65; return o.read_base_area(); },
       Task::ReadBase, 2001, 2},
      {"user 1", [](Operations& o, EngineData& d) { d.UserArea.record_count = 1; return o.read_user_area(); },
       Task::ReadUser, 1, 15},
      {"wave", [](Operations& o, EngineData&) { return o.read_wave_area(); },
       Task::ReadWave, 16, 73},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case's read; with no save name set the save dialog is cancelled and the
    // operation ends.
    device.deliver();  // the previous read ends (its save dialog is cancelled)
    device.clear();
    ASSERT_TRUE(c.start(operations, engine.data()));
    EXPECT_EQ(engine.chain().task, c.task);
    EXPECT_EQ(engine.data().TransferStart, c.first);
    EXPECT_EQ(engine.data().TransferCount, c.pages);
    // The read frame names its first page as four digits, e.g. 1 becomes "0001".
    EXPECT_EQ(device.frames.front(), "$GPRMCREAD," + pad_left(std::to_string(c.first), "0", 4) + "*");
  }
  // After a read the area counts the pages read: 2 for the last base read, 73 for the wave read.
  EXPECT_EQ(engine.data().BaseArea.page_count, 2);
  EXPECT_EQ(engine.data().WaveArea.page_count, 73);
}

TEST_F(OperationsTest, ReadOfAnEmptyAreaSaysSoAndSendsNothing) {
  // No records counted, so both areas refuse at once; both show the same message.
  EXPECT_FALSE(started(operations.read_user_area()));
  EXPECT_FALSE(started(operations.read_base_area()));
  EXPECT_EQ(display.texts(), (Texts{"userdata is null!", "userdata is null!"}));
  EXPECT_FALSE(sent_anything());
}

TEST_F(OperationsTest, UserReadBackSavesWhatWasWritten) {
  choose("user.txt", records_text(130));
  ASSERT_TRUE(started(operations.upload_user_data()));
  device.deliver();
  // The name the fake save dialog answers once the read chain has ended.
  display.save_file = (dir / "back.txt").string();
  ASSERT_TRUE(started(operations.read_user_area()));
  device.deliver();
  std::ifstream in(display.save_file, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 130 records come back as the same CR LF text the upload was given.
  EXPECT_EQ(saved, records_text(130));
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed, Outcome::Completed}));
}

TEST_F(OperationsTest, ReadBackSaveEnds) {
  // The save dialog opens once the read chain has ended; what the person does with it
  // ends the operation.
  struct Case {
    const char* name;
    std::string save_to;  // relative to dir; "" cancels
    Outcome outcome;
    std::vector<MessageId> messages;
  };
  const std::vector<Case> cases = {
      {"saved", "back.txt", Outcome::Completed, {MessageId::FileSaved}},
      {"cancelled", "", Outcome::Cancelled, {}},
      {"folder missing", "missing/back.txt", Outcome::FileRejected, {MessageId::SaveFailed}},
  };
  // The device's page 1 holds three records, so each read finds records to save.
  device.flash[1] = page_of_records(0, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again each case, since each read recounts the area from what the device returns.
    engine.data().UserArea.record_count = 3;  // the read recounts what the device holds
    display.messages.clear();
    display.outcomes.clear();
    display.save_file = c.save_to.empty() ? "" : (dir / c.save_to).string();
    ASSERT_TRUE(started(operations.read_user_area()));
    // Before the read chain ends no save dialog has opened.
    EXPECT_TRUE(display.roles.empty() || display.roles.back() != FileRole::Save);
    device.deliver();
    ASSERT_FALSE(display.roles.empty());
    EXPECT_EQ(display.roles.back(), FileRole::Save);
    EXPECT_EQ(display.outcomes, std::vector<Outcome>{c.outcome});
    EXPECT_EQ(display.ids(), c.messages);
    EXPECT_EQ(fs::exists(display.save_file), c.outcome == Outcome::Completed);
    EXPECT_FALSE(operations.busy());
    display.roles.clear();
  }
}

// Page 0 counts records, the pages read hold none: an empty file is no record file, so
// nothing is saved (a later update --backup or upload would refuse it).
TEST_F(OperationsTest, ReadBackOfPagesWithoutRecordsSavesNothing) {
  // Page 0 counts 3 records but the device's user pages hold none, so the read ends with NoData
  // and no file.
  engine.data().UserArea.record_count = 3;
  display.save_file = (dir / "back.txt").string();
  ASSERT_TRUE(started(operations.read_user_area()));
  device.deliver();
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::NoData});
  EXPECT_EQ(display.outcomes, std::vector<Outcome>{Outcome::Cancelled});
  EXPECT_FALSE(fs::exists(display.save_file));
}

TEST(SaveRecordFile, WritesTheRecordsOnePerLine) {
  PageBuffer pages(17);
  for (int p = 0; p < 3; ++p) {
    pages[p].clear();
    // Record r of page p is p * 64 + r as 16 zero-padded decimal digits, so record 129 is on page
    // 2 at position 1.
    for (int r = 0; r < 64; ++r) pages[p] += pad_left(std::to_string(p * 64 + r), "0", 16);
  }
  const auto path = (fs::temp_directory_path() / "save-record-file-test.txt").string();
  // Old content that the save must replace entirely.
  std::ofstream(path) << "old content";
  EXPECT_EQ(save_record_file(pages, 130, path), Error{});
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  fs::remove(path);
  // Only the first 130 records are written, the third page cut after 2 of its 64, 18 bytes each.
  EXPECT_EQ(text.size(), 130u * 18);
  EXPECT_EQ(text.substr(0, 18), "0000000000000000\r\n");
  EXPECT_EQ(text.substr(129 * 18), "0000000000000129\r\n");
}

// ---- erase --------------------------------------------------------------------------------

TEST_F(OperationsTest, EraseChains) {
  struct Case {
    const char* name;
    bool (Operations::*start)();
    Task task;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {"user", &Operations::erase_user_area, Task::EraseUser, "$GPRMCDEL0001-0015*"},
      {"base", &Operations::erase_base_area, Task::EraseBase, "$GPRMCDEL2001-4095*"},
      {"all", &Operations::erase_all_areas, Task::EraseAll, "$GPRMCDEL0000-4095*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both areas get counts and a non-erased page, so each case shows which area is erased and
    // which is kept.
    engine.data().UserArea.record_count = 5;
    engine.data().BaseArea.record_count = 7;
    device.flash[1] = device.flash[2001] = std::string(1024, '0');
    device.clear();
    display.outcomes.clear();
    ASSERT_TRUE(started((operations.*c.start)()));
    EXPECT_EQ(engine.chain().task, c.task);
    EXPECT_EQ(device.frames.front(), c.frame);
    device.deliver();
    EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
    EXPECT_FALSE(engine.busy());
    const std::string name = c.name;
    // The user erase and the full erase clear page 1; only the base erase leaves it.
    EXPECT_EQ(device.flash[1] == ERASED, name != "base");
    EXPECT_EQ(device.flash[2001] == ERASED, name != "user");
    EXPECT_EQ(engine.data().UserArea.record_count, name == "base" ? 5 : 0);
    EXPECT_EQ(engine.data().BaseArea.record_count, name == "user" ? 7 : 0);
    // The counts the device's page 0 keeps follow the same rule: the base erase alone leaves the
    // user count.
    EXPECT_EQ(page0().UserArea.record_count, name == "base" ? 5 : 0);
  }
}

TEST_F(OperationsTest, EraseQuestionsAnsweredCancelSendNothing) {
  // Erasing everything always asks; the area erases ask where the front wants them to.
  operations.set_confirm_area_erases(true);
  const std::vector<std::pair<bool (Operations::*)(), Question>> cases = {
      {&Operations::erase_all_areas, Question::EraseAll},
      {&Operations::erase_user_area, Question::EraseUser},
      {&Operations::erase_base_area, Question::EraseBase},
  };
  // Every question is answered No.
  display.confirm_answer = false;
  for (const auto& [start, question] : cases) {
    display.log.clear();
    display.outcomes.clear();
    EXPECT_FALSE(started((operations.*start)()));
    EXPECT_EQ(display.questions.back(), question);
    // The operation's start, its question and its end, in that order, with no frame between.
    EXPECT_EQ(display.log, (std::vector<std::string>{"started", "ask", "ended"}));
    EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Cancelled}));
  }
  EXPECT_FALSE(sent_anything());
  // Without the wish, an area erase starts at once.
  operations.set_confirm_area_erases(false);
  display.questions.clear();
  EXPECT_TRUE(started(operations.erase_user_area()));
  EXPECT_TRUE(display.questions.empty());
  // The user erase now starts without a question and sends its delete frame at once.
  EXPECT_EQ(device.frames.front(), "$GPRMCDEL0001-0015*");
}

// ---- one operation at a time --------------------------------------------------------------

TEST_F(OperationsTest, SecondOperationIsRefusedWhileOneRuns) {
  // The erase stays running because the fake device has not answered.
  ASSERT_TRUE(started(operations.erase_user_area()));
  EXPECT_TRUE(operations.busy());
  const std::vector<std::function<bool()>> others = {
      [&] { return operations.update_base(); },      [&] { return operations.upload_user_data(); },
      [&] { return operations.upload_voice_data(); }, [&] { return operations.read_wave_area(); },
      [&] { return operations.erase_all_areas(); },
  };
  for (const auto& other : others) EXPECT_FALSE(other());
  // No open dialog appeared: each refusal came before any file was asked for.
  EXPECT_TRUE(display.filters.empty());
  EXPECT_EQ(display.messages.size(), others.size());
  EXPECT_EQ(display.ids().front(), MessageId::Busy);
  // Only the erase's own first frame was sent.
  EXPECT_EQ(device.frames.size(), 1u);
  EXPECT_TRUE(display.outcomes.empty());  // only the running erase will report an end
}

TEST_F(OperationsTest, WhileTheConverterRunsTheOperationsAreBusy) {
  bool refused = false;
  host.during_run = [&] {
    EXPECT_TRUE(operations.busy());
    // Tried from inside the converter run, while the update waits for it.
    refused = !operations.update_base();
  };
  choose("base.mdb", records_text(3));
  ASSERT_TRUE(started(operations.update_base()));
  EXPECT_TRUE(refused);
  EXPECT_EQ(host.runs.size(), 1u);
}

// What the window's exit question asks: true exactly while a write or an erase of the
// device is under way, never while the operation asks, converts, reads back to verify or
// reads page 0.
TEST_F(OperationsTest, ChangingTheDeviceOnlyWhileItsPagesAreWrittenOrErased) {
  // Steps the device one reply at a time: at each, the device is being changed exactly
  // while the running chain writes or erases.
  const auto run_to_end = [&] {
    // Counts the steps at which the device was being changed and those at which it was not.
    int changing = 0;
    int not_changing = 0;
    do {
      const ChainKind kind = engine.chain().kind;
      EXPECT_EQ(operations.changing_device(), kind == ChainKind::Write || kind == ChainKind::Erase)
          << "after " << device.frames.size() << " frames";
      (operations.changing_device() ? changing : not_changing) += 1;
    } while (device.deliver(1) == 1);
    EXPECT_FALSE(operations.busy());
    EXPECT_FALSE(operations.changing_device());
    return std::pair{changing, not_changing};
  };

  // An update with verify: not while converting, then while writing, not while reading back.
  operations.set_verify(true);
  bool changing_while_converting = true;
  // Looks at changing_device while the converter runs.
  host.during_run = [&] { changing_while_converting = operations.changing_device(); };
  choose("base.mdb", records_text(65));
  ASSERT_TRUE(started(operations.update_base()));
  EXPECT_FALSE(changing_while_converting);
  const auto [written, verified] = run_to_end();
  // Both the write steps and the verify reads happened.
  EXPECT_GT(written, 0);
  EXPECT_GT(verified, 0);
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));

  // An area erase: not while its question waits, then while erasing.
  operations.set_confirm_area_erases(true);
  // The fake display keeps the question unanswered, so the erase waits in its question.
  display.hold_answers = true;
  engine.data().UserArea.record_count = 5;
  ASSERT_TRUE(operations.erase_user_area());
  EXPECT_TRUE(operations.busy());
  EXPECT_FALSE(operations.changing_device());
  // Answers Yes; the erase chain starts inside the answer.
  std::exchange(display.pending_answer, nullptr)(true);
  EXPECT_TRUE(operations.changing_device());
  EXPECT_GT(run_to_end().first, 0);

  // A connect (page 0 read and written back) is not a change of the device's contents.
  ASSERT_TRUE(operations.connect());
  // No step of the connect counted as changing the device.
  EXPECT_EQ(run_to_end().first, 0);
  // Update, erase and connect each reported one end.
  EXPECT_EQ(display.outcomes.size(), 3u);
}

TEST_F(OperationsTest, ConnectIsRefusedWhileAnOperationRuns) {
  // A search would drop the running update with no word: it waits for the update's end.
  bool refused = false;
  // A connect from inside the converter run is refused.
  host.during_run = [&] { refused = !operations.connect(); };
  choose("base.mdb", records_text(3));
  EXPECT_TRUE(started(operations.update_base()));
  EXPECT_TRUE(refused);
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::Busy});
  // Still refused after the update has returned, since its write chain still runs.
  EXPECT_FALSE(operations.connect());
  device.deliver();
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
  // Without a search (no finder here) the connect reads page 0 at once.
  device.clear();
  // No finder was given, so the connect reads page 0 at once.
  EXPECT_TRUE(operations.connect());
  EXPECT_EQ(device.frames.front(), "$GPRMCREAD,0000*");
  device.deliver();
  // The update's result and the connect's.
  ASSERT_EQ(display.results.size(), 2u);
  EXPECT_EQ(display.results.back().task, Task::Connect);
  EXPECT_EQ(display.results.back().link, LinkState::Ready);
  EXPECT_TRUE(display.results.back().device.has_value());
}

// ---- verify -------------------------------------------------------------------------------

TEST_F(OperationsTest, VerifyReadsBackWhatWasWritten) {
  operations.set_verify(true);
  choose("base.mdb", records_text(65));
  ASSERT_TRUE(started(operations.update_base()));
  device.deliver();
  // The verify read asks for 2001 and 2002, then page 0, and page 0 again for the comparison.
  EXPECT_EQ(device.frames[device.frames.size() - 4], "$GPRMCREAD,2001*");
  EXPECT_EQ(device.frames[device.frames.size() - 3], "$GPRMCREAD,2002*");
  EXPECT_EQ(device.frames[device.frames.size() - 2], "$GPRMCREAD,0000*");  // the read kept in step
  EXPECT_EQ(device.frames.back(), "$GPRMCREAD,0000*");  // and page 0 compared
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
  // "Download finished" only once the pages have been read back.
  EXPECT_EQ(display.texts(), (Texts{"Download finished", "verify data ok!"}));
  EXPECT_FALSE(operations.busy());
}

TEST_F(OperationsTest, VerifyNamesTheFirstDifferingPage) {
  operations.set_verify(true);
  choose("user.txt", records_text(65));
  ASSERT_TRUE(started(operations.upload_user_data()));
  // Once the pages and page 0 are written, the device's page 2 changes.
  device.deliver(6);
  // The device's page 2 now differs from what was sent.
  device.flash[2][100] = 'A';
  device.deliver();
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::DeviceError}));
  // The message carries the first differing page, 2.
  EXPECT_EQ(display.messages, (std::vector<Message>{{MessageId::VerifyFailed, {}, 2}}));
  EXPECT_NE(display.texts()[0].find("page 2 "), std::string::npos) << display.texts()[0];
}

// A device that changes page 0 after the write chain has read it back: the verify's own
// read of page 0 finds it.
TEST_F(OperationsTest, VerifyComparesPage0) {
  operations.set_verify(true);
  choose("user.txt", records_text(65));
  ASSERT_TRUE(started(operations.upload_user_data()));
  device.deliver();
  // A first upload so page 0 already holds this data.
  ASSERT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::Completed}));
  display.messages.clear();
  display.outcomes.clear();
  ASSERT_TRUE(started(operations.upload_user_data()));
  // Replies to pages 1-2, page 0 and its read-back, the verify read of pages 1 and 2 (the
  // device answers each frame as it is sent: the read's own read of page 0 is answered
  // already): then page 0 changes before the verify reads it.
  device.deliver(2 * 2 + 3 + 2);
  // One character of page 0 is flipped between '0' and '1', so it surely differs from what was
  // written.
  device.flash[0][20] = device.flash[0][20] == '0' ? '1' : '0';
  device.deliver();
  EXPECT_EQ(device.frames.back(), "$GPRMCREAD,0000*");
  EXPECT_EQ(display.messages, (std::vector<Message>{{MessageId::VerifyFailed, {}, 0}}));
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::DeviceError}));
}

TEST_F(OperationsTest, VerifyIsSkippedAfterAFailedWrite) {
  operations.set_verify(true);
  // The fake device refuses the write of page 2, after page 1 was written.
  device.refuse_header = 2;
  choose("user.txt", records_text(65));
  ASSERT_TRUE(started(operations.upload_user_data()));
  device.deliver();
  EXPECT_EQ(display.outcomes, (std::vector<Outcome>{Outcome::DeviceRefused}));
  // The last frame sent is the write of page 2 that was refused.
  EXPECT_EQ(device.frames.back().rfind("$GPRMCWRITE,0002*", 0), 0u);
  // Page 1 was written, page 0 still counts the old records: the user is told.
  EXPECT_EQ(display.texts(),
            (Texts{"Your Alveron is not connected. Please check and try again.",
                   "the device now holds partial user data: run the upload again"}));
}


// ---- page text --------------------------------------------------------------------------

// Only the first line of a record file is checked; the pages go to the device inside
// "$...*" frames, so a later record carrying "$" or "*" would be taken as framing or a
// command. Every upload refuses such a file before anything is sent.
TEST_F(OperationsTest, PagesThatAreNotHexadecimalTextAreRefusedBeforeSending) {
  // Each line of 16 characters passes the length check, but joined into a page they spell a device
  // delete command inside "$...*".
  const std::string commands = records_text(1) + "$GPRMCDEL2001-40\r\n95*0000000000000\r\n" + records_text(3);
  // A first record, then bytes that are not text.
  const std::string garbage = records_text(1) + std::string("\x01\xff*\x80 z", 6) + std::string(30, '\n');
  // A page that is 1024 characters long with a command embedded in hexadecimal filler.
  std::string voice_page = std::string(100, '0') + "$GPRMCDEL2001-4095*";
  voice_page.resize(1024, '0');
  std::string voice = "WAVEDATA";
  // One clip: voice 1, 1024 bytes, the page above.
  put16(voice, 1);
  put16(voice, 1);
  put32(voice, 1024);
  voice += voice_page;

  struct Case {
    const char* name;
    std::function<bool()> start;
    std::string file;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"base update, device command", [&] { return operations.update_base(); }, "a.mdb", commands},
      {"base update, garbage", [&] { return operations.update_base(); }, "b.mdb", garbage},
      {"user upload, device command", [&] { return operations.upload_user_data(); }, "a.txt", commands},
      {"user upload, garbage", [&] { return operations.upload_user_data(); }, "b.txt", garbage},
      {"voice upload, device command", [&] { return operations.upload_voice_data(); }, "a.WBN", voice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display.messages.clear();
    choose(c.file, c.bytes);
    EXPECT_FALSE(started(c.start()));
    ASSERT_EQ(message_texts().size(), 1u);
    // Every case is refused with the file format message as its first line.
    EXPECT_EQ(message_texts()[0].substr(0, message_texts()[0].find('\n')), "file format error!");
    // Refused before anything ran, so the operations are free again.
    EXPECT_FALSE(operations.busy());
  }
  EXPECT_FALSE(sent_anything());
  // No area kept pages or voices from any refused file.
  EXPECT_EQ(engine.data().BaseArea.page_count, 0);
  EXPECT_EQ(engine.data().UserArea.page_count, 0);
  EXPECT_EQ(engine.data().WaveArea.voice_count, 0);
}

}  // namespace
}  // namespace sentrel::engine
