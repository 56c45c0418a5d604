// The deterministic simulation of a transfer with its fault schedule taken from the input:
// byte 0 picks the operation, bytes 1-4 the device's contents and the file, then each six
// bytes one fault (the exchange, the kind, four bytes of parameter). Every rule the
// simulation checks after a run (sentrel/engine/testing/simulation.h) must hold; a broken
// one prints the schedule, which replays with
//   build/bin/transfer_simulation --replay 'op=... world=... faults=...'
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "sentrel/engine/testing/simulation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sim = sentrel::simulation;
  const sim::Schedule schedule = sim::schedule_from_bytes(data, size);
  const sim::Outcome outcome = sim::run(schedule, fuzzing::scratch_folder());
  if (!outcome.ok) {
    std::fprintf(stderr, "schedule %s broke a rule: %s\n", sim::to_text(schedule).c_str(), outcome.problem.c_str());
    std::abort();
  }
  // The schedule reads back as itself: what a failure prints replays it.
  const auto again = sim::schedule_from_text(sim::to_text(schedule));
  FUZZ_CHECK(again && *again == schedule);
  return 0;
}
