/*
 * Tests the helpers that build the list of candidate serial ports. They check how each registry
 * value type becomes list entries, how a map is completed with the sixteen default names, how
 * system ports are ordered and merged with a preferred port, and how a port argument or entry
 * resolves to a number and a device. The value and entry tests are table-driven gtest parameters,
 * each case named for the test list. The expand lambda replaces "%PORT%" with "COM9", so
 * expandable strings have a known result.
 */
#include "sentrel/link/port_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sentrel::link {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The defaults in the order add_default_ports must append them: "com1" through "com16", in lower
// case.
PortList defaults() {
  PortList names;
  for (int n = 1; n <= 16; ++n) names.push_back("com" + std::to_string(n));
  return names;
}

// The value's bytes in machine order, as a DWORD value's data; for -2 that is four bytes the
// reader must turn back into "-2".
std::string dword_bytes(std::int32_t value) {
  std::string data(sizeof value, '\0');
  std::memcpy(data.data(), &value, sizeof value);
  return data;
}

struct Value {
  std::uint32_t type;
  std::string data;
};

// The serial port map as a list of values, turned into a list the way the registry
// reader does it, then completed with the default names.
PortList list_from_map(const std::vector<Value>& map) {
  PortList list;
  // Only the first "%PORT%" (six characters) is replaced; text without it passes through
  // unchanged.
  const auto expand = [](std::string_view text) {
    std::string out(text);
    if (const auto at = out.find("%PORT%"); at != std::string::npos) out.replace(at, 6, "COM9");
    return out;
  };
  for (const auto& value : map) append_registry_value(list, value.type, value.data, expand);
  add_default_ports(list);
  return list;
}

// The NUL kept inside "COM1\0" ends the entry there. Names match defaults only exactly, so
// upper-case "COM1" and "COM4" suppress no lower-case default: 2 + 16 = 18 entries.
TEST(PortList, MapWithCom1AndCom4KeepsBothAndAllDefaults) {
  const auto list = list_from_map({{VALUE_SZ, std::string("COM1\0", 5)}, {VALUE_SZ, "COM4"}});
  PortList expected{"COM1", "COM4"};
  for (const auto& name : defaults()) expected.push_back(name);
  EXPECT_THAT(list, ElementsAreArray(expected));
  EXPECT_EQ(list.size(), 18u);
}

// An exact match with a default keeps only that default out: 1 + 15 = 16 entries, the map's entry
// first.
TEST(PortList, LowerCaseMapEntrySuppressesThatDefaultOnly) {
  const auto list = list_from_map({{VALUE_SZ, "com5"}});
  PortList expected{"com5"};
  for (const auto& name : defaults()) {
    if (name != "com5") expected.push_back(name);
  }
  EXPECT_THAT(list, ElementsAreArray(expected));
}

TEST(PortList, NoMapGivesExactlyTheDefaults) {
  EXPECT_THAT(list_from_map({}), ElementsAreArray(defaults()));
  PortList twice = defaults();
  add_default_ports(twice);  // a second run finds all sixteen and adds nothing
  EXPECT_THAT(twice, ElementsAreArray(defaults()));
}

// What one value of the map appends to the list, type by type.
struct ValueCase {
  const char* name;
  std::uint32_t type;
  std::string data;
  PortList entries;
};

// The case's name where gtest shows the parameter (the test list, a failure).
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class RegistryValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegistryValueTest, AppendsTheEntriesOfItsType) {
  // The existing "before" entry checks that a value appends after what the list holds and leaves
  // it untouched.
  PortList list{"before"};
  const auto expand = [](std::string_view text) {
    std::string out(text);
    if (const auto at = out.find("%PORT%"); at != std::string::npos) out.replace(at, 6, "COM9");
    return out;
  };
  append_registry_value(list, GetParam().type, GetParam().data, expand);
  PortList expected{"before"};
  expected.insert(expected.end(), GetParam().entries.begin(), GetParam().entries.end());
  EXPECT_THAT(list, ElementsAreArray(expected));
}

// The string types stop at their first NUL, and a multi-string without its closing NUL gives
// nothing. Binary gives one upper-case hex number per byte without a leading zero (0x0A gives "A",
// 0x00 gives "0"). A DWORD is signed decimal, and the big-endian type is still read in machine
// order. A one-byte DWORD counts its missing bytes as zero, and type 11 appends nothing.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryValueTest,
    ::testing::Values(
        ValueCase{"StringUpToFirstNul", VALUE_SZ, std::string("COM3\0junk", 9), {"COM3"}},
        ValueCase{"ExpandableStringExpanded", VALUE_EXPAND_SZ, std::string("%PORT%\0", 7), {"COM9"}},
        ValueCase{"MultiStringEachString", VALUE_MULTI_SZ, std::string("COM7\0COM8\0\0", 11),
                  {"COM7", "COM8"}},
        ValueCase{"EmptyMultiStringNothing", VALUE_MULTI_SZ, std::string("\0\0", 2), {}},
        ValueCase{"MultiStringWithoutEndNul", VALUE_MULTI_SZ, std::string("COM7\0COM8", 9), {}},
        ValueCase{"BinaryOneHexPerByte", VALUE_BINARY, std::string("\x0A\x41\x00\xFF", 4),
                  {"A", "41", "0", "FF"}},
        ValueCase{"EmptyBinaryNothing", VALUE_BINARY, "", {}},
        ValueCase{"DwordSignedDecimal", VALUE_DWORD, dword_bytes(-2), {"-2"}},
        ValueCase{"DwordBigEndianReadInMachineOrder", VALUE_DWORD_BIG_ENDIAN, dword_bytes(1027),
                  {"1027"}},
        ValueCase{"ShortDwordMissingBytesZero", VALUE_DWORD, std::string("\x07", 1), {"7"}},
        ValueCase{"OtherTypeNothing", 11, "COM1", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With n NUL characters, only the first n - 1 pieces come back: "A\0\0B\0" has three and gives "A"
// and "", never "B". A lone "A\0" gives nothing.
TEST(PortList, SplitMultiStringGivesNMinusOnePieces) {
  EXPECT_THAT(split_multi_string(std::string("A\0B\0\0", 5)), ElementsAre("A", "B"));
  EXPECT_THAT(split_multi_string(std::string("A\0\0B\0", 5)), ElementsAre("A", ""));
  EXPECT_THAT(split_multi_string("no nul"), ElementsAre());
  EXPECT_THAT(split_multi_string(std::string("A\0", 2)), ElementsAre());
}

// ACM and USB devices come first, and numbers compare by value, so USB9 precedes USB10. The rest
// follow, and the duplicate ttyACM0 appears once.
TEST(PortList, SystemPortsUsbFirstInNaturalOrder) {
  const auto ordered = order_system_ports({"/dev/ttyS1", "/dev/ttyUSB10", "/dev/ttyACM0",
                                           "/dev/ttyS10", "/dev/ttyUSB9", "/dev/ttyS2",
                                           "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyAMA0"});
  EXPECT_THAT(ordered, ElementsAre("/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB9", "/dev/ttyUSB10",
                                   "/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"));
}

#ifndef _WIN32
// The preferred port leads and is not repeated among the system ports, which follow in their
// order; the defaults come last. With no preferred port and no system ports, only the defaults
// remain.
TEST(PortList, CandidateListPreferredThenSystemThenDefaults) {
  const auto list =
      build_candidate_list("/dev/ttyUSB1", {"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyACM0"});
  PortList expected{"/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyS0"};
  for (const auto& name : defaults()) expected.push_back(name);
  EXPECT_THAT(list, ElementsAreArray(expected));
  EXPECT_THAT(build_candidate_list("", {}), ElementsAreArray(defaults()));
}

// A bare device name gets "/dev/" in front. An absolute path and a COM name stay as given, and a
// relative path with a slash is made absolute.
TEST(PortList, PortArgumentBecomesADevicePath) {
  EXPECT_EQ(normalize_port_argument("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(normalize_port_argument("/tmp/gps-device"), "/tmp/gps-device");
  EXPECT_EQ(normalize_port_argument("COM3"), "COM3");
  EXPECT_EQ(normalize_port_argument(""), "");
  EXPECT_TRUE(normalize_port_argument("dir/link").starts_with("/"));
}
#endif

struct EntryCase {
  std::string entry;
  bool names_port;
  int number;  // -1: no number
  std::string device;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << "entry \"" << c.entry << "\""; }

class ResolveEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ResolveEntryTest, GivesNumberAndDevice) {
  const auto& c = GetParam();
  const auto target = resolve_entry(c.entry);
  ASSERT_EQ(target.has_value(), c.names_port) << c.entry;
  if (!target) return;
  EXPECT_EQ(target->number.value_or(-1), c.number);
  EXPECT_EQ(target->device, c.device);
}

#ifndef _WIN32
// Here COMn maps to /dev/ttyS(n-1), so COM7 gives /dev/ttyS6. COM0 names a port but no device, and
// a path is a port without a number. Anything with fewer than three characters, or not a plain
// number after them, is no port.
INSTANTIATE_TEST_SUITE_P(
    Entries, ResolveEntryTest,
    ::testing::Values(EntryCase{"COM7", true, 7, "/dev/ttyS6"},
                      EntryCase{"com12", true, 12, "/dev/ttyS11"},
                      EntryCase{"com1", true, 1, "/dev/ttyS0"},
                      EntryCase{"COM0", true, 0, ""},
                      EntryCase{"/dev/ttyACM0", true, -1, "/dev/ttyACM0"},
                      EntryCase{"41", false, 0, ""},       // a two-character entry
                      EntryCase{"COM", false, 0, ""},      // nothing after the first three
                      EntryCase{"COMx", false, 0, ""},     // not a number
                      EntryCase{"COM-1", false, 0, ""},
                      EntryCase{"COM12345678901", false, 0, ""}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in names, so other characters become
      // '_'. The index keeps names unique: "/dev/ttyACM0" at index 4 becomes "_dev_ttyACM0_4".
      std::string name;
      for (const char c : info.param.entry) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(info.index);
    });
#else
// On Windows a port number names the device COMn itself.
INSTANTIATE_TEST_SUITE_P(
    Entries, ResolveEntryTest,
    ::testing::Values(EntryCase{"COM7", true, 7, "COM7"},
                      EntryCase{"com12", true, 12, "COM12"},
                      EntryCase{"COM0", true, 0, ""},
                      EntryCase{"41", false, 0, ""},
                      EntryCase{"COMx", false, 0, ""},
                      EntryCase{"COM12345678901", false, 0, ""}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });
#endif

}  // namespace
}  // namespace sentrel::link
