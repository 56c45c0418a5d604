// Opening a serial port with a time limit. Some drivers take their time to open a port, or
// never return (a Bluetooth serial port that looks for its partner, a serial port waiting
// for its carrier): the search must not wait for them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sentrel::link {

// Runs work on a thread of its own and waits for it at most limit: true when it ended in
// time. Work that overruns cannot be stopped; it goes on running on its own thread, which
// ends when it returns (or with the process).
bool finished_within(std::function<void()> work, std::chrono::milliseconds limit);

// How long a port may take to open before the search treats it as a port that cannot be
// opened.
inline constexpr std::chrono::milliseconds OPEN_LIMIT{3000};

#ifdef _WIN32
// Opens the port (COM3, COM12) on a thread of its own, closes it again, and says whether that
// took less than OPEN_LIMIT. A port that did not open at all counts as in time: opening it
// again tells why.
bool opens_in_time(const std::wstring& port);
#endif

}  // namespace sentrel::link
