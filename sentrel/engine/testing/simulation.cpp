/*
 * Runs the engine's Core against a simulated serial device on a virtual clock, then checks what
 * each run left on the device, on disk and on the screen. A Schedule, built from a seed, from
 * bytes or from text, picks an operation, a world number and faults tied to the device's frame
 * count; make_world turns the world number into the device's flash and the input file in the
 * scratch directory. World runs timed events in time order. SimLink hands each frame from the Core
 * to Device, which answers, reshapes its answer by the scheduled fault and sends the characters
 * back through the link's threshold and reply timer. Once the queue empties, run compares the
 * flash, the saved file and the messages with what the operation asked for, and shrink drops
 * faults and lowers parameters for as long as a failure remains.
 */
#include "sentrel/engine/testing/simulation.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <queue>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "formats/file_io.h"
#include "formats/input_check.h"
#include "formats/page_image.h"
#include "formats/record_file.h"
#include "sentrel/engine/core.h"
#include "sentrel/engine/display.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/link.h"
#include "sentrel/engine/operations.h"
#include "sentrel/engine/struct_page.h"

namespace sentrel::simulation {

namespace {

namespace e = sentrel::engine;
namespace fs = std::filesystem;

using Micros = std::int64_t;
// All times in this file are microseconds on the simulated clock; MS turns a count of milliseconds
// into that unit.
constexpr Micros MS = 1000;
// Each character sent either way holds the line this long, so a four-character "$OK*" takes 64 µs.
constexpr Micros CHAR_US = 16;                    // a character at 614400 bit/s, 10 bits
constexpr Micros TURNAROUND_US = 100;             // the device's time to answer
constexpr Micros ERASE_US = 200 * MS;             // an erase, its progress spread over it
constexpr Micros TIME_BOUND_US = 20 * 60 * 1000 * MS;  // beyond: the run never ends
// World::run gives up after this many events, which catches events that keep scheduling one
// another without the clock passing TIME_BOUND_US.
constexpr int EVENT_BOUND = 200000;
// The link hands the Core at most this many buffered characters per on_reply or on_reply_timeout
// call; anything beyond stays in the buffer for the next one.
constexpr std::size_t INPUT_LEN = 2048;           // what one delivery takes at most
// How an erased page reads, every character 'F'; a Flash map stores only pages that differ from
// it.
const std::string ERASED(e::PAGE_CHARS, 'F');
const std::string EMPTY_RECORD_TEXT(e::EMPTY_RECORD);

// ---- randomness ---------------------------------------------------------------------------

struct Rng {
  std::uint64_t state;
  explicit Rng(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // below(n) yields 0..n-1, for example 0, 1 or 2 for below(3); n == 0 returns 0 instead of
  // dividing by zero.
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
  // True when a draw from 0..99 falls under percent, so chance(20) holds about one call in five.
  bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
};

// One record as 16 uppercase hex digits taken from a single draw.
std::string hex_record(Rng& rng) {
  char text[17];
  std::uint64_t value = rng.next();
  if (value == ~0ULL) value = 0;  // never the empty record
  // The %016llX format pads with zeros to exactly 16 digits, and text has room for those 16 plus
  // the terminator.
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

// A page of RECORDS_PER_PAGE random records, so no record in it is the empty one.
std::string random_page(Rng& rng) {
  std::string page;
  for (int r = 0; r < e::RECORDS_PER_PAGE; ++r) page += hex_record(rng);
  return page;
}

// ---- the device's flash: the pages that are not erased --------------------------------

using Flash = std::map<int, std::string>;

// Absent pages come back as a reference to ERASED, so callers can compare any page, written or
// not, with ==.
const std::string& page_of(const Flash& flash, int page) {
  const auto it = flash.find(page);
  return it == flash.end() ? ERASED : it->second;
}

// Storing an all-'F' page removes the entry, which keeps the rule that only non-erased pages are
// stored; differing depends on it, because it treats a page stored in one map and missing from the
// other as changed.
void set_page(Flash& flash, int page, const std::string& text) {
  if (text == ERASED) {
    flash.erase(page);
  } else {
    flash[page] = text;
  }
}

// Both bounds are included: erase_pages(f, 5, 7) drops pages 5, 6 and 7 if stored.
void erase_pages(Flash& flash, int first, int last) {
  flash.erase(flash.lower_bound(first), flash.upper_bound(last));
}

// The pages that differ between two flashes, outside [skip_first, skip_last] and page 0.
std::vector<int> differing(const Flash& a, const Flash& b, int skip_first = -1, int skip_last = -2) {
  std::vector<int> pages;
  // The loop starts at 1, so page 0 is never compared here; callers check it separately.
  for (int page = 1; page < e::DEVICE_PAGES; ++page) {
    // With the defaults -1 and -2 the skipped range is empty, so every page from 1 up is compared.
    if (page >= skip_first && page <= skip_last) continue;
    const auto ia = a.find(page);
    const auto ib = b.find(page);
    const bool ha = ia != a.end();
    const bool hb = ib != b.end();
    // A page counts as differing when only one map stores it or when both store different text.
    if (ha != hb || (ha && ia->second != ib->second)) pages.push_back(page);
  }
  return pages;
}

// Makes a transcript-friendly copy: text over 40 characters keeps its first 24 and gains "...[n]"
// with the full length, and each byte outside printable ASCII becomes \xNN, so a 100-character
// reply shows as 24 characters then "...[100]".
std::string shorten(const std::string& text) {
  std::string out;
  for (unsigned char c : text.size() > 40 ? text.substr(0, 24) : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  if (text.size() > 40) out += "...[" + std::to_string(text.size()) + "]";
  return out;
}

// ---- the event loop and the clock ---------------------------------------------------------

class World {
 public:
  // Current simulated time; only run moves it, to the time of each event it takes.
  Micros now = 0;
  bool transcript_on = false;
  std::string transcript;
  std::string problem;

  // A time in the past is raised to now, and the rising sequence number breaks ties, so at(now, A)
  // followed by at(now, B) runs A before B.
  void at(Micros when, std::function<void()> action) {
    queue_.push(Event{std::max(when, now), ++seq_, std::move(action)});
  }
  void note(const std::string& line) {
    if (!transcript_on) return;
    char stamp[32];
    // Shows the time in milliseconds with three decimals: now = 1234567 µs prints as "[ 1234.567]
    // ".
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", static_cast<double>(now) / 1000.0);
    transcript += stamp + line + "\n";
  }
  // Runs events until none is left; false when time or the number of events runs away.
  bool run() {
    int events = 0;
    while (!queue_.empty()) {
      // The event is copied before pop destroys the top, and its action may push new events while
      // it runs.
      Event event = queue_.top();
      queue_.pop();
      // The bounds are checked before now moves, so a run that gives up leaves now at the last
      // event that ran and the rest of the queue unrun.
      if (event.at > TIME_BOUND_US || ++events > EVENT_BOUND) return false;
      now = event.at;
      event.action();
    }
    return true;
  }

 private:
  // operator> together with std::greater makes the priority queue yield the earliest time first
  // and, within one time, the lowest sequence number.
  struct Event {
    Micros at;
    std::uint64_t seq;
    std::function<void()> action;
    bool operator>(const Event& other) const { return at != other.at ? at > other.at : seq > other.seq; }
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
  std::uint64_t seq_ = 0;
};

// ---- the link: SerialLink's rules, on the simulated clock --------------------------------

class Device;

// The link the Core talks to: arriving characters are buffered and passed to Core::on_reply once
// threshold_ are waiting, or to on_reply_timeout when the armed timer fires; timer_generation_
// decides whether a scheduled timer event still counts.
class SimLink : public e::Link {
 public:
  explicit SimLink(World& world) : world_(world) {}
  void attach(e::Core& core, Device& device) {
    core_ = &core;
    device_ = &device;
  }

  // Keeping the threshold at least 1 matters: at 0, deliver_waiting would hand the Core empty
  // replies without end.
  void set_threshold(int characters) override { threshold_ = std::clamp(characters, 1, 2048); }
  // Hands back and clears whatever is unread; a closed port has nothing to give.
  std::string flush() override {
    if (!open_) return {};
    if (!buffer_.empty()) world_.note("  (dropped by the flush) " + shorten(buffer_));
    return std::exchange(buffer_, {});
  }
  e::Error send(std::string_view frame) override;
  void arm_reply_timer(int milliseconds) override {
    // Every arm, disarm, delivery and hang-up bumps the generation, and the timer event fires only
    // if nothing has bumped it since. Example: arming at generation 5, then a delivery makes it 6,
    // so the old deadline sees 5 != 6 and does nothing.
    const std::uint64_t generation = ++timer_generation_;
    world_.at(world_.now + milliseconds * MS, [this, generation] {
      if (generation == timer_generation_) on_timer();
    });
  }
  void disarm_reply_timer() override { ++timer_generation_; }

  // Characters reach the port.
  void arrive(const std::string& chunk) {
    // Once the line is lost, characters still in flight from the device are dropped.
    if (!open_ || lost_) return;
    world_.note("< " + shorten(chunk));
    buffer_ += chunk;
    deliver_waiting();
  }
  // The line went: the port reports its error, and is closed on the next turn.
  void hang_up() {
    if (!open_ || lost_) return;
    // lost_ is set at once so that send fails from now on, while the close and on_link_lost run as
    // their own event at the same time, after events already queued for this instant.
    lost_ = true;
    // Bumping the generation cancels a pending reply timer, so the Core learns of the loss and not
    // of a timeout.
    ++timer_generation_;
    world_.at(world_.now, [this] {
      open_ = false;
      buffer_.clear();
      world_.note("! link lost");
      core_->on_link_lost(WHY);
    });
  }

  // Counts frames accepted by send; run compares it with the count at the last operation end to
  // catch frames sent after the end.
  std::size_t frames_sent = 0;
  static constexpr const char* WHY =
      "The connection to the device on /dev/sim was lost: the device was unplugged or the port was closed.";

 private:
  void deliver_waiting() {
    // threshold_ and the port state are re-read on each pass because on_reply may change them.
    // With threshold 4, a buffer of "$OK*$OK*" goes over in one on_reply of 8 characters, while
    // "$O" waits for more or for the timer.
    while (open_ && !lost_ && buffer_.size() >= static_cast<std::size_t>(threshold_)) {
      ++timer_generation_;
      const std::size_t take = std::min(buffer_.size(), INPUT_LEN);
      const std::string reply = buffer_.substr(0, take);
      buffer_.erase(0, take);
      core_->on_reply(reply);
    }
  }
  // Hands over up to INPUT_LEN buffered characters, possibly none, as what arrived before the
  // deadline.
  void on_timer() {
    std::string collected;
    if (open_ && !lost_) {
      const std::size_t take = std::min(buffer_.size(), INPUT_LEN);
      collected = buffer_.substr(0, take);
      buffer_.erase(0, take);
    }
    world_.note("  reply timer" + (collected.empty() ? std::string() : " with " + shorten(collected)));
    core_->on_reply_timeout(collected);
  }

  World& world_;
  e::Core* core_ = nullptr;
  Device* device_ = nullptr;
  std::string buffer_;
  // Starts at 4, the length of "$OK*", until the Core sets its own threshold.
  int threshold_ = 4;
  bool open_ = true;
  bool lost_ = false;
  std::uint64_t timer_generation_ = 0;
};

// ---- the device, with its faults ----------------------------------------------------------

struct Part {
  Micros delay;  // after the frame has arrived
  std::string text;
};

// The simulated device: it keeps its flash, counts frames to find the fault scheduled for each,
// builds the reply as timed parts, reshapes them by the fault and schedules their arrival at the
// link.
class Device {
 public:
  Device(World& world, SimLink& link, const Schedule& schedule, Flash flash)
      : flash(std::move(flash)), world_(world), link_(link), schedule_(schedule) {}

  void receive(const std::string& frame) {
    // After a hang-up the device ignores every frame and no longer counts them.
    if (gone_) return;
    ++frames;
    const FaultAt* fault = nullptr;
    // frames numbers received frames from 1; when several faults name the same number, only the
    // first listed applies.
    for (const auto& f : schedule_.faults)
      if (f.exchange == frames && fault == nullptr) fault = &f;
    const Fault kind = fault != nullptr ? fault->fault : Fault::Normal;
    const std::uint32_t param = fault != nullptr ? fault->param : 0;
    if (kind != Fault::Normal) world_.note(std::string("  fault ") + fault_name(kind) + ":" + std::to_string(param));

    // The reply deadline the Late faults measure against: 1000 ms, raised by answer to 3000 ms for
    // page 0 data and 35000 ms for an erase.
    Micros timer = 1000 * MS;
    std::vector<Part> parts = answer(frame, kind, param, timer);
    bool hang = false;
    shape(parts, kind, param, timer, hang);

    // When the frame has fully crossed the line plus the device's turnaround: a 20-character frame
    // sent at 0 gives 20 × 16 + 100 = 420 µs.
    const Micros arrived = world_.now + static_cast<Micros>(frame.size()) * CHAR_US + TURNAROUND_US;
    for (const auto& part : parts) {
      // The device's line carries one reply after the other, in order.
      const Micros start = std::max(arrived + part.delay, line_free_);
      // line_free_ carries over between frames, so a late reply to an earlier frame still holds up
      // replies to later ones. A part reaches the link once its last character has crossed: four
      // characters starting at 420 µs arrive at 484 µs.
      line_free_ = start + static_cast<Micros>(part.text.size()) * CHAR_US;
      world_.at(line_free_, [this, text = part.text] { link_.arrive(text); });
    }
    if (hang) {
      gone_ = true;
      // The line drops 1 ms after the last kept part has arrived, or 1 ms after the frame when
      // nothing is kept.
      world_.at(std::max(arrived, line_free_) + 1 * MS, [this] { link_.hang_up(); });
    }
  }

  // Read by run after the events, and copied at the end of the connection for comparison.
  Flash flash;
  int frames = 0;
  std::vector<int> mis_stored;  // pages acknowledged and not kept as sent
  int page0_frames = 0;         // page 0 data frames received

 private:
  // Accepts exactly four decimal digits naming a page below DEVICE_PAGES: "0012" gives 12, while
  // "12" or "12a4" give -1.
  static int page_field(std::string_view digits) {
    if (digits.size() != 4) return -1;
    int page = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      page = page * 10 + (c - '0');
    }
    return page < e::DEVICE_PAGES ? page : -1;
  }

  // Builds the reply to one frame. After an accepted WRITE header the next frame not starting with
  // GPRMC is taken as the page data; otherwise the body is matched against the commands SET, READ,
  // WRITE and DEL.
  std::vector<Part> answer(const std::string& frame, Fault kind, std::uint32_t param, Micros& timer) {
    const std::vector<Part> er = {{0, "$ER*"}};
    // Anything not framed as $...* is answered with $ER*.
    if (frame.size() < 2 || frame.front() != '$' || frame.back() != '*') return er;
    const std::string body = frame.substr(1, frame.size() - 2);
    // The announced page is taken out with exchange, so a data frame that is then refused does not
    // leave a write pending for the frame after it.
    if (pending_write_ >= 0 && body.rfind("GPRMC", 0) != 0) {
      const int page = std::exchange(pending_write_, -1);
      // Page 0 data gets a longer deadline and is counted, so run can tell whether page 0 data
      // reached the device after the connection.
      if (page == 0) {
        timer = 3000 * MS;
        ++page0_frames;
      }
      // Data must be exactly PAGE_CHARS long; refused or wrong-length data leaves the flash
      // unchanged.
      if (body.size() != static_cast<std::size_t>(e::PAGE_CHARS) || kind == Fault::Refuse) return er;
      // Both faults record the page as not kept as sent: AckNotKeep acknowledges and stores
      // nothing; KeepOther stores the page with the character at param % length switched, '0' to
      // '1' and anything else to '0'.
      if (kind == Fault::AckNotKeep || kind == Fault::KeepOther) mis_stored.push_back(page);
      if (kind == Fault::AckNotKeep) return {{0, "$OK*"}};
      std::string stored = body;
      if (kind == Fault::KeepOther) {
        char& c = stored[param % stored.size()];
        c = c == '0' ? '1' : '0';
      }
      set_page(flash, page, stored);
      return {{0, "$OK*"}};
    }
    // Any other frame cancels a pending write, including a GPRMC command arriving where data was
    // expected.
    pending_write_ = -1;
    if (body == "GPRMCSET") return {{0, "$OK*"}};
    if (body.rfind("GPRMCREAD,", 0) == 0) {
      const int page = page_field(std::string_view(body).substr(10));
      if (page < 0) return er;
      // A refused read answers $ER*, followed by 1026 '0' characters when param is odd, so the
      // refusal can also come as a long reply.
      if (kind == Fault::Refuse) return {{0, (param & 1) ? "$ER*" + std::string(1026, '0') : "$ER*"}};
      // The page travels between "$OK*," and "*"; a page never written reads as all 'F'.
      return {{0, "$OK*," + page_of(flash, page) + "*"}};
    }
    if (body.rfind("GPRMCWRITE,", 0) == 0) {
      const int page = page_field(std::string_view(body).substr(11));
      if (page < 0 || kind == Fault::Refuse) return er;
      pending_write_ = page;
      return {{0, "$OK*"}};
    }
    // The body is GPRMCDEL, four digits, '-', four digits, 17 characters in all: GPRMCDEL0010-0020
    // erases pages 10 to 20.
    if (body.rfind("GPRMCDEL", 0) == 0 && body.size() == 17 && body[12] == '-') {
      // The deadline is raised before the range is checked, so the Late faults measure even a
      // refused range against the erase deadline.
      timer = 35000 * MS;
      const int first = page_field(std::string_view(body).substr(8, 4));
      const int last = page_field(std::string_view(body).substr(13, 4));
      if (first < 0 || last < first) return er;
      std::vector<Part> parts;
      // Five progress parts, $000* to $100*, spread over ERASE_US: $050* comes 100 ms after the
      // frame.
      for (int percent : {0, 25, 50, 75, 100}) {
        char text[8];
        std::snprintf(text, sizeof text, "$%03d*", percent);
        parts.push_back({ERASE_US * percent / 100, text});
      }
      if (kind == Fault::Refuse) {
        // A refused erase keeps 1 + param % 5 progress parts and then reports $ER!*, leaving the
        // flash as it was: param 7 keeps $000*, $025* and $050*.
        parts.resize(1 + param % 5);
        parts.push_back({ERASE_US, "$ER!*"});
        return parts;
      }
      erase_pages(flash, first, last);
      parts.push_back({ERASE_US, "$OK!*"});
      return parts;
    }
    return er;
  }

  // Reshapes the parts from answer by the fault; answer has already changed the flash, so faults
  // that lose the reply still leave the device's effect in place.
  void shape(std::vector<Part>& parts, Fault kind, std::uint32_t param, Micros timer, bool& hang) {
    static const char* const NOISE[] = {"\r\n", "\xFF", "", "#%&?~", "\n", "*"};  // 2: two NULs
    switch (kind) {
      case Fault::LateWithin: {
        // Delays every part by 1 to timer - 100 ms, inside the deadline: with the 1000 ms
        // deadline, 1 to 900 ms.
        const Micros delay = (1 + static_cast<Micros>(param % static_cast<std::uint32_t>(timer / MS - 100))) * MS;
        for (auto& p : parts) p.delay += delay;
        break;
      }
      case Fault::LateBeyond: {
        // Delays every part past the deadline by 1 to 3000 ms: with the 1000 ms deadline, 1001 to
        // 4000 ms after the frame.
        const Micros delay = timer + (1 + static_cast<Micros>(param % 3000)) * MS;
        for (auto& p : parts) p.delay += delay;
        break;
      }
      case Fault::Pieces: {
        if (parts.empty() || parts[0].text.size() < 2) break;
        // Bits 0-7: where the first cut falls; 8-19: the gap in milliseconds; 20: a third
        // piece; 24-31: where the second cut falls.
        const std::string text = parts[0].text;
        // The cut falls in 1..size-1, so both pieces have text: "$OK*" with a low byte of 5 gives
        // 1 + 5 % 3 = 3, so "$OK" and then "*".
        const std::size_t cut1 = 1 + (param & 0xFF) % (text.size() - 1);
        // Bits 8 to 19 give a gap of 0 to 1499 ms between the pieces.
        const Micros gap = static_cast<Micros>(((param >> 8) & 0xFFF) % 1500) * MS;
        std::vector<Part> pieces = {{parts[0].delay, text.substr(0, cut1)},
                                    {parts[0].delay + gap, text.substr(cut1)}};
        // A third piece is cut only when the second has at least two characters, and it arrives
        // half a gap after the second.
        if ((param >> 20) & 1 && pieces[1].text.size() >= 2) {
          const std::size_t cut2 = 1 + (param >> 24) % (pieces[1].text.size() - 1);
          const std::string rest = pieces[1].text;
          pieces[1].text = rest.substr(0, cut2);
          pieces.push_back({pieces[1].delay + gap / 2, rest.substr(cut2)});
        }
        // Only the first part is split; later parts keep their own delays.
        parts.erase(parts.begin());
        parts.insert(parts.begin(), pieces.begin(), pieces.end());
        break;
      }
      case Fault::Duplicate:
        // Sends the last part a second time, 0 to 299 ms after the first copy.
        if (!parts.empty()) parts.push_back({parts.back().delay + static_cast<Micros>(param % 300) * MS, parts.back().text});
        break;
      case Fault::StrayBefore:
        // An unasked $OK*, or $ER* when param is odd, arrives ahead of the real answer.
        parts.insert(parts.begin(), Part{0, (param & 1) ? "$ER*" : "$OK*"});
        break;
      case Fault::StrayAfter:
        // An extra $OK* arrives 0 to 399 ms after the last part, or after the frame when there is
        // no part.
        parts.push_back({(parts.empty() ? 0 : parts.back().delay) + static_cast<Micros>(param % 400) * MS, "$OK*"});
        break;
      case Fault::Noise: {
        // Bits 1 and up pick one of the six noise strings; bit 0 puts it before the answer when
        // set and after it when clear.
        const std::size_t which = (param >> 1) % 6;
        // Entry 2 is built by hand because a NUL would end the C string and leave std::string
        // empty.
        const std::string noise = which == 2 ? std::string(2, '\0') : std::string(NOISE[which]);
        if (param & 1) {
          parts.insert(parts.begin(), Part{0, noise});
        } else {
          parts.push_back({parts.empty() ? 0 : parts.back().delay, noise});
        }
        break;
      }
      case Fault::Short:
        if (!parts.empty() && !parts.back().text.empty())
          parts.back().text.resize(param % parts.back().text.size());
        break;
      case Fault::Long: {
        static const char* const MORE[] = {"\r\n", "X", "$", "$OK*"};
        // Adds one of four trailers to the last part, chosen by param % 4.
        if (!parts.empty()) parts.back().text += MORE[param % 4];
        break;
      }
      case Fault::NotHex: {
        if (parts.empty() || parts.back().text.empty()) break;
        std::string& text = parts.back().text;
        static const char BAD[] = {'\0', 'a', '\n', '$', '*', 'G'};
        // In a part of 1030 characters the position is drawn from 5 to 1028, sparing its first
        // five and its last character; in other parts it may be anywhere.
        const std::size_t at = text.size() == 1030 ? 5 + param % 1024 : param % text.size();
        // Bits 10 and up choose the replacement character.
        text[at] = BAD[(param >> 10) % 6];
        break;
      }
      case Fault::Silence:
        // The device answers nothing, though any write or erase in answer has already happened.
        parts.clear();
        break;
      case Fault::HangUp: {
        std::size_t total = 0;
        for (const auto& p : parts) total += p.text.size();
        // Keeps the first param % (total + 1) characters across the parts, in order: for "$000*"
        // and "$025*", total 10, param 13 keeps 3, so "$00".
        std::size_t keep = param % (total + 1);
        for (auto& p : parts) {
          const std::size_t take = std::min(keep, p.text.size());
          p.text.resize(take);
          keep -= take;
        }
        // Parts cut to nothing are dropped, and hang makes receive schedule the hang-up after the
        // rest.
        parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Part& p) { return p.text.empty(); }),
                    parts.end());
        hang = true;
        break;
      }
      default:
        break;
    }
  }

  World& world_;
  SimLink& link_;
  const Schedule& schedule_;
  // The page announced by an accepted WRITE header and awaiting its data, or -1.
  int pending_write_ = -1;
  bool gone_ = false;
  // The time the device's line is next free, so replies never overlap.
  Micros line_free_ = 0;
};

// Refuses once the line is lost or the port closed; otherwise the device gets the frame at once
// but only schedules its replies, so nothing arrives during send.
e::Error SimLink::send(std::string_view frame) {
  if (lost_) return {e::Cause::LinkLost, WHY};
  if (!open_) return {e::Cause::LinkLost, "The serial port is not open."};
  ++frames_sent;
  world_.note("> " + shorten(std::string(frame)));
  device_->receive(std::string(frame));
  return {};
}

// ---- the screen and the program around the operations -----------------------------------

class SimDisplay : public e::Display {
 public:
  explicit SimDisplay(World& world) : world_(world) {}
  void progress(const e::Progress&) override {}
  void progress_ended() override {}
  void message(const e::Message& m) override {
    messages.push_back(m);
    world_.note("message " + e::message_text(m));
  }
  void ask(e::Question, std::function<void(bool)> answer) override { answer(true); }  // --yes
  // Answers at once with the path run set before starting the operation.
  void choose_file(e::FileRole role, std::function<void(std::string)> chosen) override {
    chosen(role == e::FileRole::Save ? save_path : open_path);
  }
  void link_state(e::LinkState) override {}
  void operation_ended(const e::Result& result) override {
    world_.note("operation ended " + std::to_string(static_cast<int>(result.outcome)));
    // Lets run react to each operation end, the connection's included.
    if (on_end) on_end(result.outcome);
  }

  std::vector<e::Message> messages;
  std::string open_path;
  std::string save_path;
  std::function<void(e::Outcome)> on_end;

 private:
  World& world_;
};

// Strips one pair of surrounding single quotes: "'a b'" becomes "a b", while a lone "'" is kept.
std::string unquoted(const std::string& argument) {
  if (argument.size() >= 2 && argument.front() == '\'' && argument.back() == '\'')
    return argument.substr(1, argument.size() - 2);
  return argument;
}

// The converters, stood in by the formats library: the same page image, in-process.
bool convert(const std::string& converter, const std::string& input, const std::string& output) {
  std::vector<std::string> pages;
  // For HEXLAY each byte becomes two uppercase hex digits, padded with 'F' to whole pages: three
  // bytes give six digits and one page.
  if (converter == e::HEXLAY) {
    std::string bytes;
    std::FILE* file = std::fopen(input.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
      text += DIGITS[c >> 4];
      text += DIGITS[c & 0x0F];
    }
    // Empty input reports success without writing any image file.
    if (text.empty()) return true;
    text.resize((text.size() + e::PAGE_CHARS - 1) / e::PAGE_CHARS * e::PAGE_CHARS, 'F');
    for (std::size_t i = 0; i < text.size(); i += e::PAGE_CHARS) pages.push_back(text.substr(i, e::PAGE_CHARS));
  } else {
    const auto contents = formats::read_record_file(input);
    // An unreadable or empty record file also reports success without an image.
    if (!contents || contents->records.empty()) return true;
    pages = formats::records_to_pages(contents->records);
  }
  formats::write_page_image_file(output, pages);
  return true;
}

// Runs converters in-process 1 ms after the request; done gets true only with exactly two
// arguments and a successful convert.
class SimHost : public e::Host {
 public:
  SimHost(World& world, fs::path image) : world_(world), image_(std::move(image)) {}
  void start_program(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(bool)> done) override {
    world_.at(world_.now + 1 * MS, [program, args, done = std::move(done)] {
      done(args.size() == 2 && convert(program, unquoted(args[0]), unquoted(args[1])));
    });
  }
  // The name passes through unchanged, so convert can compare the program with e::HEXLAY.
  std::string converter_path(const std::string& name) override { return name; }
  std::string page_image_path() override { return image_.string(); }

 private:
  World& world_;
  fs::path image_;
};

// ---- the world before the run -------------------------------------------------------------

std::string little_endian(std::int64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// When the file cannot be opened, nothing is written and nothing is reported.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// exists reports whether the file opened; an empty file gives exists true and no bytes.
std::string read_bytes(const fs::path& path, bool& exists) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  exists = file != nullptr;
  if (file == nullptr) return {};
  std::string bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// What make_world built and what run checks the device and the files against.
struct Setup {
  Flash flash;                        // before the connection
  std::vector<std::string> file_pages;  // what the chosen file must become on the device
  std::int32_t file_records = 0;      // the count page 0 must carry for it
  std::vector<std::pair<int, int>> clips;  // voice number, pages
  bool file_refused = false;          // the file must not be written at all
};

Setup make_world(const Schedule& schedule, const fs::path& scratch) {
  // The world number seeds the generator, so the same number rebuilds the same flash and files.
  Rng rng(0xC0FFEE0000000000ULL ^ schedule.world);
  // World 0 is the fault table's device: 65 base and 65 user records, no voices; its files
  // hold 66 records (an update) and 65 (a user upload).
  const bool standard = schedule.world == 0;
  Setup setup;
  // The device: some base and user records, perhaps voices, and its page 0.
  e::EngineData data;
  // Outside world 0, the base area has no records one time in five, and otherwise 1 to 200.
  const int base = standard ? 65 : rng.chance(20) ? 0 : 1 + static_cast<int>(rng.below(200));
  const int user = standard ? 65 : rng.chance(30) ? 0 : 1 + static_cast<int>(rng.below(130));
  // One page per RECORDS_PER_PAGE records, rounded up; the last page keeps in_page records and is
  // padded with 'F'.
  for (int p = 0; p * e::RECORDS_PER_PAGE < base; ++p) {
    std::string page = random_page(rng);
    const int in_page = std::min(e::RECORDS_PER_PAGE, base - p * e::RECORDS_PER_PAGE);
    page.replace(static_cast<std::size_t>(in_page) * e::RECORD_CHARS, std::string::npos,
                 std::string(static_cast<std::size_t>(e::RECORDS_PER_PAGE - in_page) * e::RECORD_CHARS, 'F'));
    set_page(setup.flash, e::BASE_FIRST_PAGE + p, page);
  }
  // User pages are filled completely even when user stops partway through a page, so slots past
  // the count hold random records.
  for (int p = 0; p * e::RECORDS_PER_PAGE < user; ++p) set_page(setup.flash, e::USER_FIRST_PAGE + p, random_page(rng));
  data.BaseArea.record_count = base;
  data.UserArea.record_count = user;
  const int voices = standard ? 0 : static_cast<int>(rng.below(3));
  for (int v = 0; v < voices; ++v) {
    // Voices get consecutive wave pages, indexed from voice 1; there are 0 to 2 outside world 0.
    data.WaveIndex[v + 1] = e::WAVE_FIRST_PAGE + v;
    set_page(setup.flash, e::WAVE_FIRST_PAGE + v, random_page(rng));
  }
  data.WaveArea.voice_count = voices;
  std::string page0 = e::build_struct_page(data);
  if (!standard && rng.chance(10)) page0 = ERASED;  // a device never written
  if (!standard && rng.chance(5)) page0.replace(48, 8, "D0070000");  // 2000 user records: beyond the area
  set_page(setup.flash, 0, page0);

  // The file the operation takes.
  const auto records_file = [&](int n) {
    std::vector<std::string> records;
    for (int k = 0; k < n; ++k) records.push_back(hex_record(rng));
    return records;
  };
  switch (schedule.op) {
    case Op::UpdateRecords:
    case Op::UpdateRecordsVerify:
    case Op::BackupUpdate: {
      // 66 records in world 0, otherwise 1 to 190.
      auto records = records_file(standard ? 66 : 1 + static_cast<int>(rng.below(190)));
      std::string bytes = formats::record_file_bytes(records);
      if (!standard && rng.chance(4)) {
        bytes.insert(18, "not a record!!!!\r\n");  // refused whole
        setup.file_refused = true;
      }
      write_bytes(scratch / "points.mdb", bytes);
      setup.file_pages = formats::records_to_pages(records);
      setup.file_records = static_cast<std::int32_t>(records.size());
      break;
    }
    case Op::UpdateBin:
    case Op::UpdateBinVerify: {
      // The bin file starts with sixteen ASCII characters and CRLF, then 0 to 1499 random bytes.
      std::string bytes = "0123456789ABCDEF\r\n";
      const int extra = static_cast<int>(rng.below(1500));
      for (int i = 0; i < extra; ++i) bytes += static_cast<char>(rng.below(256));
      write_bytes(scratch / "points.bin", bytes);
      static const char DIGITS[] = "0123456789ABCDEF";
      std::string text;
      for (unsigned char c : bytes) {
        text += DIGITS[c >> 4];
        text += DIGITS[c & 0x0F];
      }
      // The expected pages use the same hex conversion and 'F' padding as convert.
      text.resize((text.size() + e::PAGE_CHARS - 1) / e::PAGE_CHARS * e::PAGE_CHARS, 'F');
      for (std::size_t i = 0; i < text.size(); i += e::PAGE_CHARS) setup.file_pages.push_back(text.substr(i, e::PAGE_CHARS));
      // The records up to the last that is not empty (its bytes all 0xFF).
      const std::string all = text;
      std::int32_t used = 0;
      // used ends as one past the last record that is not all 'F', so trailing empty records, page
      // padding included, do not count.
      for (std::size_t r = 0; r * e::RECORD_CHARS < all.size(); ++r)
        if (all.compare(r * e::RECORD_CHARS, e::RECORD_CHARS, EMPTY_RECORD_TEXT) != 0) used = static_cast<std::int32_t>(r + 1);
      setup.file_records = used;
      break;
    }
    case Op::UploadUser:
    case Op::UploadUserVerify: {
      // One time in 25 outside world 0 the file holds 961 to 1020 records, and run expects it to
      // be refused.
      const bool beyond = !standard && rng.chance(4);
      auto records = records_file(standard ? 65 : beyond ? 961 + static_cast<int>(rng.below(60))
                                                         : 1 + static_cast<int>(rng.below(200)));
      write_bytes(scratch / "user.txt", formats::record_file_bytes(records));
      setup.file_refused = beyond;
      setup.file_pages = formats::records_to_pages(records);
      setup.file_records = static_cast<std::int32_t>(records.size());
      break;
    }
    case Op::UploadVoice: {
      const int clips = 1 + static_cast<int>(rng.below(2));
      // The voice file is "WAVEDATA", a two-byte clip count, a two-byte voice number and four-byte
      // length for each clip, then all page data: one clip for voice 7 gives
      // "WAVEDATA\x01\x00\x07\x00" and the length.
      std::string bytes = "WAVEDATA" + little_endian(clips, 2);
      std::string pages;
      for (int c = 0; c < clips; ++c) {
        const int n = 1 + static_cast<int>(rng.below(2));
        const int voice = 1 + static_cast<int>(rng.below(150));
        bytes += little_endian(voice, 2) + little_endian(static_cast<std::int64_t>(n) * e::PAGE_CHARS, 4);
        setup.clips.push_back({voice, n});
        for (int p = 0; p < n; ++p) {
          const std::string page = random_page(rng);
          pages += page;
          setup.file_pages.push_back(page);
        }
      }
      write_bytes(scratch / "voice.WBN", bytes + pages);
      // For a voice upload the count recorded is the number of clips.
      setup.file_records = clips;
      break;
    }
    default:
      break;
  }
  return setup;
}

// ---- what the device must hold ------------------------------------------------------------

// Page 0 as a connection leaves it: read, sanitised, written back.
std::optional<e::EngineData> read_page0(const std::string& page) {
  // Gives nothing when read_struct_page throws on the page.
  e::EngineData data;
  try {
    e::read_struct_page(data, page);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return data;
}

// The default {0, -1} is an empty range, which writes() reads as an operation that writes nothing.
struct Area {
  int first = 0;
  int last = -1;
};

Area target_area(Op op) {
  switch (op) {
    case Op::UpdateRecords:
    case Op::UpdateBin:
    case Op::UpdateRecordsVerify:
    case Op::UpdateBinVerify:
    case Op::BackupUpdate:
    case Op::EraseBase:
      return {e::BASE_FIRST_PAGE, e::BASE_LAST_PAGE};
    case Op::UploadUser:
    case Op::UploadUserVerify:
    case Op::EraseUser:
      return {e::USER_FIRST_PAGE, e::USER_LAST_PAGE};
    case Op::UploadVoice:
      return {e::WAVE_FIRST_PAGE, e::WAVE_LAST_PAGE};
    case Op::EraseAll:
      return {1, e::LAST_DEVICE_PAGE};
    default:
      return {};
  }
}

// True only for operations whose target area is not empty.
bool writes(Op op) { return target_area(op).last >= target_area(op).first; }

// The flash an operation asks for, from the flash it started with.
Flash asked(Op op, const Flash& before, const Setup& setup) {
  Flash flash = before;
  auto data = read_page0(page_of(before, 0));
  // When page 0 does not parse, the expected flash is the starting one, unchanged.
  if (!data) return flash;
  switch (op) {
    case Op::UpdateRecords:
    case Op::UpdateBin:
    case Op::UpdateRecordsVerify:
    case Op::UpdateBinVerify:
    case Op::BackupUpdate:
      // The file's pages go from BASE_FIRST_PAGE up; pages past the file keep what they held.
      for (std::size_t i = 0; i < setup.file_pages.size(); ++i)
        set_page(flash, e::BASE_FIRST_PAGE + static_cast<int>(i), setup.file_pages[i]);
      data->BaseArea.record_count = setup.file_records;
      break;
    case Op::UploadUser:
    case Op::UploadUserVerify:
      for (std::size_t i = 0; i < setup.file_pages.size(); ++i)
        set_page(flash, e::USER_FIRST_PAGE + static_cast<int>(i), setup.file_pages[i]);
      data->UserArea.record_count = setup.file_records;
      break;
    case Op::UploadVoice: {
      for (std::size_t i = 0; i < setup.file_pages.size(); ++i)
        set_page(flash, e::WAVE_FIRST_PAGE + static_cast<int>(i), setup.file_pages[i]);
      // The index is rebuilt with clips placed back to back: clips (7, 2 pages) and (3, 1 page)
      // put voice 7 at WAVE_FIRST_PAGE and voice 3 two pages later.
      data->clear_wave_index();
      int first = e::WAVE_FIRST_PAGE;
      for (const auto& [voice, pages] : setup.clips) {
        data->WaveIndex[voice] = first;
        first += pages;
      }
      data->WaveArea.voice_count = static_cast<std::int32_t>(setup.clips.size());
      break;
    }
    case Op::EraseUser:
      erase_pages(flash, e::USER_FIRST_PAGE, e::USER_LAST_PAGE);
      data->UserArea.record_count = 0;
      break;
    case Op::EraseBase:
      erase_pages(flash, e::BASE_FIRST_PAGE, e::BASE_LAST_PAGE);
      data->BaseArea.record_count = 0;
      break;
    case Op::EraseAll:
      flash.clear();
      // After a full erase, page 0 is what reading an erased page gives.
      data = read_page0(ERASED);
      break;
    default:
      return flash;
  }
  // Page 0 is rebuilt through build_struct_page, so the expected page 0 is in the form the engine
  // writes.
  set_page(flash, 0, e::build_struct_page(*data));
  return flash;
}

// The record file a read-back of the area must save, or nothing when there is nothing to save.
std::optional<std::string> expected_save(Op op, const Flash& flash) {
  const auto data = read_page0(page_of(flash, 0));
  if (!data) return std::nullopt;
  int first = 0;
  int count = 0;
  switch (op) {
    case Op::ReadUser:
      if (data->UserArea.record_count == 0) return std::nullopt;
      first = e::USER_FIRST_PAGE;
      // A user read takes the whole area, while a base read below takes only the pages that cover
      // the record count, rounded up.
      count = e::USER_AREA_PAGES;
      break;
    case Op::ReadBase:
    case Op::BackupUpdate:
      if (data->BaseArea.record_count == 0) return std::nullopt;
      first = e::BASE_FIRST_PAGE;
      count = (data->BaseArea.record_count + e::RECORDS_PER_PAGE - 1) / e::RECORDS_PER_PAGE;
      break;
    case Op::ReadWave:
      first = e::WAVE_FIRST_PAGE;
      // A wave read takes WAVE_READ_PAGES whatever page 0 counts.
      count = e::WAVE_READ_PAGES;
      break;
    default:
      return std::nullopt;
  }
  std::vector<std::string> records;
  std::size_t used = 0;
  for (int p = first; p < first + count; ++p) {
    const std::string& page = page_of(flash, p);
    for (int r = 0; r < e::RECORDS_PER_PAGE; ++r) {
      records.push_back(page.substr(static_cast<std::size_t>(r) * e::RECORD_CHARS, e::RECORD_CHARS));
      // Trailing empty records are trimmed; when every record is empty nothing is expected to be
      // saved.
      if (records.back() != EMPTY_RECORD_TEXT) used = records.size();
    }
  }
  if (used == 0) return std::nullopt;
  records.resize(used);
  return formats::record_file_bytes(records);
}

const char* const OP_NAMES[] = {"connect",        "info",         "update-records",      "update-bin",
                                "update-records-verify", "update-bin-verify", "upload-user", "upload-user-verify",
                                "upload-voice",   "read-user",    "read-base",           "read-wave",
                                "erase-user",     "erase-base",   "erase-all",           "backup-update"};
const char* const FAULT_NAMES[] = {"normal", "late-within", "late-beyond", "pieces",   "duplicate",
                                   "stray-before", "stray-after", "noise",  "refuse", "ack-not-keep",
                                   "keep-other", "short", "long", "not-hex", "silence", "hang-up"};
// These keep the name tables the same length as the enums, so op_name and fault_name stay inside
// the arrays for each enumerator below Count.
static_assert(std::size(OP_NAMES) == static_cast<std::size_t>(Op::Count));
static_assert(std::size(FAULT_NAMES) == static_cast<std::size_t>(Fault::Count));

// How many exchanges an operation has, roughly: where its faults may fall.
int exchanges(Op op) {
  switch (op) {
    // Faults fall on frames 1 to this number, so the long reads get room for one exchange per
    // page.
    case Op::ReadWave: return 4 + e::WAVE_READ_PAGES;
    case Op::ReadUser: return 4 + e::USER_AREA_PAGES;
    case Op::Connect:
    case Op::Info: return 5;
    case Op::BackupUpdate: return 24;
    default: return 18;
  }
}

}  // namespace

const char* op_name(Op op) { return OP_NAMES[static_cast<int>(op)]; }
const char* fault_name(Fault fault) { return FAULT_NAMES[static_cast<int>(fault)]; }

// Picks the operation and world number, then no fault one time in ten and otherwise one to three.
Schedule schedule_from_seed(std::uint64_t seed) {
  Rng rng(seed);
  Schedule schedule;
  schedule.op = static_cast<Op>(rng.below(static_cast<std::uint32_t>(Op::Count)));
  schedule.world = static_cast<std::uint32_t>(rng.next());
  const int count = rng.chance(10) ? 0 : 1 + static_cast<int>(rng.below(3));
  for (int i = 0; i < count; ++i) {
    FaultAt fault;
    fault.exchange = 1 + static_cast<int>(rng.below(static_cast<std::uint32_t>(exchanges(schedule.op))));
    // Drawn from 1 to Count-1, so a seeded fault is never Normal.
    fault.fault = static_cast<Fault>(1 + rng.below(static_cast<std::uint32_t>(Fault::Count) - 1));
    fault.param = static_cast<std::uint32_t>(rng.next());
    schedule.faults.push_back(fault);
  }
  return schedule;
}

// Byte 0 picks the operation, the next four the world number, then each six bytes make one fault,
// up to eight; reads past the end give 0, and a fault here may be Normal.
Schedule schedule_from_bytes(const std::uint8_t* data, std::size_t size) {
  Schedule schedule;
  std::size_t at = 0;
  const auto byte = [&]() -> std::uint32_t { return at < size ? data[at++] : 0; };
  schedule.op = static_cast<Op>(byte() % static_cast<std::uint32_t>(Op::Count));
  schedule.world = byte() | byte() << 8 | byte() << 16 | byte() << 24;
  while (at + 6 <= size && schedule.faults.size() < 8) {
    FaultAt fault;
    fault.exchange = 1 + static_cast<int>(byte() % static_cast<std::uint32_t>(exchanges(schedule.op)));
    fault.fault = static_cast<Fault>(byte() % static_cast<std::uint32_t>(Fault::Count));
    fault.param = byte() | byte() << 8 | byte() << 16 | byte() << 24;
    schedule.faults.push_back(fault);
  }
  return schedule;
}

// Writes the form schedule_from_text reads, for example "op=erase-user world=42
// faults=3:silence:0,7:noise:5".
std::string to_text(const Schedule& schedule) {
  std::string text = std::string("op=") + op_name(schedule.op) + " world=" + std::to_string(schedule.world) + " faults=";
  for (std::size_t i = 0; i < schedule.faults.size(); ++i) {
    const auto& f = schedule.faults[i];
    text += (i ? "," : "") + std::to_string(f.exchange) + ":" + fault_name(f.fault) + ":" + std::to_string(f.param);
  }
  return text;
}

// Reads space-separated key=value words; an unknown key, operation or fault name, a malformed
// fault item or a missing op gives nothing, and a later key overrides an earlier one.
std::optional<Schedule> schedule_from_text(const std::string& text) {
  Schedule schedule;
  std::istringstream in(text);
  std::string word;
  bool have_op = false;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "op") {
      const auto it = std::find_if(std::begin(OP_NAMES), std::end(OP_NAMES), [&](const char* n) { return value == n; });
      if (it == std::end(OP_NAMES)) return std::nullopt;
      schedule.op = static_cast<Op>(it - std::begin(OP_NAMES));
      have_op = true;
    } else if (key == "world") {
      schedule.world = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "faults") {
      std::istringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) {
        const auto c1 = item.find(':');
        const auto c2 = item.find(':', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) return std::nullopt;
        FaultAt fault;
        fault.exchange = std::stoi(item.substr(0, c1));
        const std::string name = item.substr(c1 + 1, c2 - c1 - 1);
        const auto it = std::find_if(std::begin(FAULT_NAMES), std::end(FAULT_NAMES), [&](const char* n) { return name == n; });
        if (it == std::end(FAULT_NAMES)) return std::nullopt;
        fault.fault = static_cast<Fault>(it - std::begin(FAULT_NAMES));
        fault.param = static_cast<std::uint32_t>(std::stoul(item.substr(c2 + 1)));
        schedule.faults.push_back(fault);
      }
    } else {
      return std::nullopt;
    }
  }
  if (!have_op) return std::nullopt;
  return schedule;
}

Outcome run(const Schedule& schedule, const fs::path& scratch, bool transcript) {
  // Output files from earlier runs in the same directory are removed, so the checks see only this
  // run's.
  for (const char* name : {"saved.txt", "backup.txt", "BIN_TMP"}) {
    std::error_code ignored;
    fs::remove(scratch / name, ignored);
  }
  const Setup setup = make_world(schedule, scratch);
  const Op op = schedule.op;

  World world;
  world.transcript_on = transcript;
  SimLink link(world);
  // The device works on its own copy of the flash; setup.flash stays as it was before the
  // connection.
  Device device(world, link, schedule, setup.flash);
  SimDisplay display(world);
  SimHost host(world, scratch / "BIN_TMP");
  e::Core core(link, display, host);
  e::Engine& engine = core.engine();
  e::Operations& operations = core.operations();
  link.attach(core, device);

  std::vector<e::ChainEnd> chain_ends;
  // The engine's handler is wrapped, so every chain end is recorded and still reaches the previous
  // handler.
  auto operations_end = engine.on_chain_end;
  engine.on_chain_end = [&](const e::ChainEnd& end) {
    chain_ends.push_back(end);
    operations_end(end);
  };

  std::vector<e::Outcome> ends;
  std::size_t frames_at_last_end = 0;
  Flash after_connection;
  int page0_frames_at_connection = 0;
  std::string problem;
  const fs::path saved = scratch / (op == Op::BackupUpdate ? "backup.txt" : "saved.txt");
  bool update_started = false;
  bool backup_skipped = false;

  // The update of the base area, alone or as the second stage after the backup.
  const auto start_update = [&] {
    // Records that the update began, which the backup check reads later.
    update_started = true;
    display.open_path = (scratch / "points.mdb").string();
    return operations.update_base();
  };

  const auto start_operation = [&] {
    bool accepted = true;
    switch (op) {
      case Op::UpdateRecords:
      case Op::UpdateRecordsVerify:
        display.open_path = (scratch / "points.mdb").string();
        accepted = operations.update_base();
        break;
      case Op::UpdateBin:
      case Op::UpdateBinVerify:
        display.open_path = (scratch / "points.bin").string();
        accepted = operations.update_base();
        break;
      case Op::UploadUser:
      case Op::UploadUserVerify:
        display.open_path = (scratch / "user.txt").string();
        accepted = operations.upload_user_data();
        break;
      case Op::UploadVoice:
        display.open_path = (scratch / "voice.WBN").string();
        accepted = operations.upload_voice_data();
        break;
      case Op::ReadUser:
        display.save_path = saved.string();
        accepted = operations.read_user_area();
        break;
      case Op::ReadBase:
        display.save_path = saved.string();
        accepted = operations.read_base_area();
        break;
      case Op::BackupUpdate:
        // The record count comes from the engine's data as the connection left it.
        if (engine.data().BaseArea.record_count == 0) {
          // As the command line does: page 0 counts no base records, nothing to back up.
          backup_skipped = true;
          accepted = start_update();
          break;
        }
        display.save_path = saved.string();
        accepted = operations.read_base_area();
        break;
      case Op::ReadWave:
        display.save_path = saved.string();
        accepted = operations.read_wave_area();
        break;
      case Op::EraseUser: accepted = operations.erase_user_area(); break;
      case Op::EraseBase: accepted = operations.erase_base_area(); break;
      case Op::EraseAll: accepted = operations.erase_all_areas(); break;
      default: break;
    }
    // Only the first problem is kept.
    if (!accepted && problem.empty()) problem = "the operation was refused as busy";
  };

  // Verify is set before connecting, so it applies to the operation started after the connection.
  operations.set_verify(op == Op::UpdateRecordsVerify || op == Op::UpdateBinVerify || op == Op::UploadUserVerify);
  display.on_end = [&](e::Outcome outcome) {
    ends.push_back(outcome);
    frames_at_last_end = link.frames_sent;
    // The first end is the connection's: the flash and the page 0 frame count are snapshotted, and
    // the operation starts as a new event at the same time.
    if (ends.size() == 1) {
      after_connection = device.flash;
      page0_frames_at_connection = device.page0_frames;
      if (outcome == e::Outcome::Completed && op != Op::Connect && op != Op::Info)
        world.at(world.now, start_operation);  // as the command line does, from a fresh turn
    } else if (ends.size() == 2 && op == Op::BackupUpdate && !backup_skipped && outcome == e::Outcome::Completed) {
      // After a completed backup the update starts as a new event, the third end then being the
      // update's.
      world.at(world.now, [&] {
        if (!start_update() && problem.empty()) problem = "the update was refused as busy";
      });
    }
  };

  // The connect, with no search: the simulated link is there from the start.
  if (!(op == Op::Info ? operations.read_info() : operations.connect())) problem = "the connection did not start";
  // Runs until the queue is empty or a bound is hit.
  const bool bounded = world.run();

  Outcome result;
  result.simulated_seconds = static_cast<double>(world.now) / 1e6;
  // The command line's exit status: 0 only for an operation Completed with no error shown.
  const bool error_shown = std::any_of(display.messages.begin(), display.messages.end(), [](const e::Message& m) {
    return e::severity_of(m.id) == e::Severity::Error;
  });
  // The status is 0 only when both the connection and the last end Completed and no error-severity
  // message was shown.
  result.exit_status = !ends.empty() && ends.back() == e::Outcome::Completed && !error_shown &&
                               (ends[0] == e::Outcome::Completed)
                           ? 0
                           : 1;
  // Keeps only the first failure as the problem.
  const auto fail = [&](const std::string& why) {
    if (result.ok) {
      result.ok = false;
      result.problem = why;
    }
  };
  if (!problem.empty()) fail(problem);
  if (!bounded) fail("the simulated time or the events ran away");
  if (engine.busy() || operations.busy()) fail("a chain or an operation never ended");
  // Any frame counted after the last end means something kept talking to the device.
  if (link.frames_sent != frames_at_last_end) fail("frames were sent after the operation had ended");

  const Flash& now = device.flash;
  const std::string texts = [&] {
    std::string all;
    for (const auto& m : display.messages) all += e::message_text(m) + "\n";
    return all;
  }();
  // True when any message admits that the device holds only part of the data, an erase or page 0.
  const bool partial_said =
      std::any_of(display.messages.begin(), display.messages.end(),
                  [](const e::Message& m) {
                    return m.id == e::MessageId::PartialDatabase || m.id == e::MessageId::PartialUserData ||
                           m.id == e::MessageId::PartialVoiceData || m.id == e::MessageId::PartialErase ||
                           m.id == e::MessageId::PartialPage0;
                  });
  // A message that describes page 0 must describe what the device's page 0 claims.
  const std::string DESCRIBES = "the device's page 0 ";
  bool page0_described = false;
  for (const auto& m : display.messages) {
    const std::string text = e::message_text(m);
    const auto at = text.find(DESCRIBES);
    if (at == std::string::npos) continue;
    page0_described = true;
    // The rest of the message after the phrase must match describe_struct_page on the page 0 the
    // device holds now.
    const std::string said = text.substr(at + DESCRIBES.size());
    const std::string truth = e::describe_struct_page(page_of(now, 0));
    if (said != truth) fail("the message says page 0 " + said + ", but it " + truth);
  }

  // A read reply does not name its page: a reply the device sends twice and a later read
  // it leaves unanswered cancel out, and the pages between are one off. Nothing on the
  // line shows it; only what was read can be wrong then (a saved file, a verify's verdict),
  // never what is written.
  bool cancelling = false;
  for (const auto& twice : schedule.faults)
    for (const auto& silent : schedule.faults)
      cancelling = cancelling ||
                   (twice.fault == Fault::Duplicate && silent.fault == Fault::Silence && silent.exchange > twice.exchange);

  // A verify that names a page says the device holds something else there.
  for (const auto& m : display.messages) {
    if (cancelling) break;
    // A page below 0 means the verify named no page, so there is nothing to check.
    if (m.id != e::MessageId::VerifyFailed || m.page < 0) continue;
    // What the device should hold, derived from the flash as the connection left it.
    const Flash wanted_now = asked(op, after_connection, setup);
    if (page_of(now, m.page) == page_of(wanted_now, m.page))
      fail("the verify says device page " + std::to_string(m.page) + " differs, but it holds what was written");
  }

  // The connection.
  const std::size_t expected_ends =
      ends.empty() || ends[0] != e::Outcome::Completed || op == Op::Connect || op == Op::Info ? 1
      : op == Op::BackupUpdate && !backup_skipped && ends.size() >= 2 && ends[1] == e::Outcome::Completed ? 3
                                                                                                           : 2;
  // Expected ends: one when the connection fails or the operation is connect or info, three for a
  // backup whose read Completed, two otherwise.
  if (ends.size() != expected_ends)
    fail("operations ended " + std::to_string(ends.size()) + " times, not " + std::to_string(expected_ends));
  // With no end at all there is nothing more to check.
  if (ends.empty()) {
    result.transcript = world.transcript;
    return result;
  }
  const auto sanitised = read_page0(page_of(setup.flash, 0));
  const std::string sanitised_page0 = sanitised ? e::build_struct_page(*sanitised) : std::string();
  // The connection may change page 0 only.
  if (!differing(setup.flash, after_connection).empty()) fail("the connection changed pages other than page 0");
  const std::string& connected_page0 = page_of(after_connection, 0);
  if (op == Op::Info) {
    // Info must leave page 0 exactly as it was.
    if (connected_page0 != page_of(setup.flash, 0)) fail("info changed page 0");
  } else if (ends[0] == e::Outcome::Completed) {
    // A completed connection must leave page 0 as build_struct_page makes the parsed original.
    if (connected_page0 != sanitised_page0) fail("the connection ended Completed, but page 0 is not the sanitised page");
  } else if (!page0_described && !partial_said && connected_page0 != page_of(setup.flash, 0) &&
             connected_page0 != sanitised_page0) {
    // "page 0 on the device may not be the page written back" allows any page 0.
    fail("the connection failed without a word of page 0, and page 0 is neither the old nor the sanitised page");
  }
  // Past a failed connection, or for connect or info, there is no operation to check.
  if (ends[0] != e::Outcome::Completed || op == Op::Connect || op == Op::Info) {
    result.transcript = world.transcript;
    return result;
  }

  // The operation.
  const e::Outcome final_outcome = ends.back();
  const bool completed = final_outcome == e::Outcome::Completed && ends.size() == expected_ends;
  // Page 0 data that reached the device and was not proved: the device made of it what it did.
  const bool page0_in_doubt = device.page0_frames > page0_frames_at_connection;
  // True when a write or erase chain ended without error.
  const bool proved = std::any_of(chain_ends.begin(), chain_ends.end(), [](const e::ChainEnd& end) {
    return (end.chain.kind == e::ChainKind::Write || end.chain.kind == e::ChainKind::Erase) &&
           !end.error;
  });
  const Flash wanted = asked(op, after_connection, setup);
  const Area area = target_area(op);

  // A refused file must not complete, and must not change any page or page 0.
  if (setup.file_refused && (completed || !differing(after_connection, now).empty() ||
                             page_of(now, 0) != page_of(after_connection, 0)))
    fail("a file that does not fit or is malformed was written");
  const bool verified = op == Op::UpdateRecordsVerify || op == Op::UpdateBinVerify || op == Op::UploadUserVerify;
  if (writes(op) && (completed || proved) && !setup.file_refused) {
    // Only a verify reads the area's pages back: without one, a page the device
    // acknowledged and did not keep as sent cannot be known (page 0 always is).
    auto wrong = differing(wanted, now);
    // A completed verify reads the area back, so only then are pages the device did not keep as
    // sent held against the run.
    if (!(completed && verified))
      std::erase_if(wrong, [&](int page) {
        return std::find(device.mis_stored.begin(), device.mis_stored.end(), page) != device.mis_stored.end();
      });
    if (!wrong.empty()) fail("success or proof, but device page " + std::to_string(wrong[0]) + " is not what was asked");
    if (page_of(now, 0) != page_of(wanted, 0)) fail("success or proof, but page 0 is not what was asked");
  } else if (writes(op) && !completed && !proved) {
    if (partial_said) {
      const auto outside = differing(after_connection, now, area.first, area.last);
      if (!outside.empty()) fail("pages outside the area changed: " + std::to_string(outside[0]));
      // Erasing everything erases page 0 with the rest until it is written back.
      const bool erased_page0 = op == Op::EraseAll && page_of(now, 0) == ERASED;
      if (!page0_described && !erased_page0 && !page0_in_doubt && page_of(now, 0) != page_of(after_connection, 0) &&
          page_of(now, 0) != page_of(wanted, 0))
        fail("a partial write left page 0 neither old nor new");
    } else {
      // Without a partial message a failure must leave every page as it was.
      const auto changed = differing(after_connection, now);
      if (!changed.empty()) fail("failed without a word of it, but device page " + std::to_string(changed[0]) + " changed");
      if (!page0_described && page_of(now, 0) != page_of(after_connection, 0))
        fail("failed without a word of it, but page 0 changed");
    }
  } else if (!writes(op)) {
    // A read must not change the device or claim that it holds a part.
    if (!differing(after_connection, now).empty() || page_of(now, 0) != page_of(after_connection, 0))
      fail("a read changed the device");
    if (partial_said) fail("a read says the device holds a part");
  }

  // Saved files.
  bool exists = false;
  const std::string bytes = read_bytes(saved, exists);
  const bool reads = op == Op::ReadUser || op == Op::ReadBase || op == Op::ReadWave;
  if (reads || op == Op::BackupUpdate) {
    // A read's file counts when the read completed; a backup's file counts when the second end,
    // the backup read, Completed.
    const bool save_completed =
        reads ? completed : !backup_skipped && ends.size() >= 2 && ends[1] == e::Outcome::Completed;
    // The expected file comes from the flash as the connection left it.
    const auto expected = expected_save(op, after_connection);
    if (save_completed) {
      if (!exists) {
        fail("the read-back ended Completed without a file");
      } else {
        if ((!expected || bytes != *expected) && !cancelling) fail("the saved file does not hold the device's records");
        if (!formats::check_record_bytes(bytes).passed) fail("the saved file fails the input check");
      }
    } else if (exists) {
      fail("a read-back that did not complete saved a file");
    }
    // A backup that had records to save must have saved them before the update began.
    if (op == Op::BackupUpdate && update_started && !backup_skipped && !exists)
      fail("the update started without a backup");
  }
  // A completed write that accepted its file must have shown "Download finished".
  if (completed && (texts.find("Download finished") == std::string::npos) &&
      (op == Op::UpdateRecords || op == Op::UpdateBin || op == Op::UploadUser || op == Op::UploadVoice ||
       op == Op::BackupUpdate || op == Op::UpdateRecordsVerify || op == Op::UpdateBinVerify ||
       op == Op::UploadUserVerify) &&
      !setup.file_refused)
    fail("a write ended Completed without \"Download finished\"");
  // "Download finished" after a failure is allowed only when some write or erase chain ended
  // without error.
  if (!completed && texts.find("Download finished") != std::string::npos && !proved)
    fail("\"Download finished\" without page 0 proved");
  result.transcript = world.transcript;
  return result;
}

// Each candidate is a full run in the same scratch directory. Faults are removed one at a time,
// starting the scan again after each removal that still fails; then each remaining fault's
// parameter is lowered to the first of 0, 1, param % 1000 or param % 100 that still fails.
Schedule shrink(const Schedule& schedule, const fs::path& scratch) {
  const auto fails = [&](const Schedule& candidate) { return !run(candidate, scratch, false).ok; };
  Schedule best = schedule;
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (std::size_t i = 0; i < best.faults.size(); ++i) {
      Schedule candidate = best;
      candidate.faults.erase(candidate.faults.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails(candidate)) {
        best = candidate;
        smaller = true;
        break;
      }
    }
  }
  for (auto& fault : best.faults) {
    for (std::uint32_t param : {0u, 1u, fault.param % 1000u, fault.param % 100u}) {
      // Only values strictly smaller than the current parameter are tried.
      if (param >= fault.param) continue;
      Schedule candidate = best;
      for (auto& f : candidate.faults)
        if (f == fault) f.param = param;
      if (fails(candidate)) {
        best = candidate;
        break;
      }
    }
  }
  return best;
}

}  // namespace sentrel::simulation
