// Runs the deterministic simulation of a transfer (sentrel/engine/testing/simulation.h)
// over many seeds, and replays one seed or one schedule with its transcript.
//
//   transfer_simulation [--seeds N] [--first S] [--jobs J]
//       runs the schedules of seeds S .. S+N-1 (default 10000 from 1) on J threads (2);
//       a schedule that breaks a rule is printed with its seed, shrunk, and the command
//       that replays it; the exit status is 1 when any did.
//   transfer_simulation --seed S        replays seed S and prints its transcript
//   transfer_simulation --replay TEXT   replays a schedule ("op=... world=... faults=...")
//   transfer_simulation --predict TEXT  prints the exit status the command line would give
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "sentrel/engine/testing/simulation.h"

namespace sim = sentrel::simulation;
namespace fs = std::filesystem;

namespace {

// A folder of this process's own for the runs' files, in the temporary folder (TMPDIR).
fs::path make_scratch(const std::string& tag) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = base / ("sentrel-sim-" + std::to_string(static_cast<long>(::getpid())) + "-" + tag + "-" +
                                    std::to_string(attempt));
    if (fs::create_directory(folder, error)) return folder;
    if (attempt > 100) {
      std::fprintf(stderr, "cannot make a scratch folder under %s\n", base.string().c_str());
      std::exit(2);
    }
  }
}

int replay(const sim::Schedule& schedule) {
  const fs::path scratch = make_scratch("replay");
  const sim::Outcome outcome = sim::run(schedule, scratch, true);
  std::printf("schedule: %s\n%s", sim::to_text(schedule).c_str(), outcome.transcript.c_str());
  std::printf("simulated time: %.3f s\n", outcome.simulated_seconds);
  std::printf("%s\n", outcome.ok ? "every rule held" : ("BROKEN: " + outcome.problem).c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return outcome.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  long long seeds = 10000;
  unsigned long long first = 1;
  int jobs = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seeds" && has_value) {
      seeds = std::atoll(argv[++i]);
    } else if (arg == "--first" && has_value) {
      first = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--jobs" && has_value) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seed" && has_value) {
      return replay(sim::schedule_from_seed(std::strtoull(argv[++i], nullptr, 10)));
    } else if (arg == "--predict" && has_value) {
      // The exit status the command line would give (tests/simulation/devsim_seeds.py).
      const auto schedule = sim::schedule_from_text(argv[++i]);
      if (!schedule) return 2;
      const fs::path scratch = make_scratch("predict");
      const sim::Outcome outcome = sim::run(*schedule, scratch);
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
      std::printf("exit %d%s%s\n", outcome.exit_status, outcome.ok ? "" : " broken: ", outcome.problem.c_str());
      return 0;
    } else if (arg == "--replay" && has_value) {
      const auto schedule = sim::schedule_from_text(argv[++i]);
      if (!schedule) {
        std::fprintf(stderr, "not a schedule: %s\n", argv[i]);
        return 2;
      }
      return replay(*schedule);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seeds N] [--first S] [--jobs J] | --seed S | --replay 'op=... world=... faults=...'\n",
                   argv[0]);
      return 2;
    }
  }

  const auto started = std::chrono::steady_clock::now();
  std::atomic<long long> next{0};
  std::atomic<int> failures{0};
  std::atomic<long long> ran{0};
  std::mutex print;
  double longest = 0;
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&, j] {
      const fs::path scratch = make_scratch(std::to_string(j));
      for (long long k; (k = next++) < seeds && failures < 5;) {
        const unsigned long long seed = first + static_cast<unsigned long long>(k);
        const sim::Schedule schedule = sim::schedule_from_seed(seed);
        const sim::Outcome outcome = sim::run(schedule, scratch);
        ++ran;
        {
          std::lock_guard<std::mutex> lock(print);
          longest = std::max(longest, outcome.simulated_seconds);
        }
        if (outcome.ok) continue;
        ++failures;
        const sim::Schedule shrunk = sim::shrink(schedule, scratch);
        const sim::Outcome again = sim::run(shrunk, scratch);
        std::lock_guard<std::mutex> lock(print);
        std::printf("seed %llu broke a rule: %s\n  schedule: %s\n  shrunk:   %s (%s)\n  replay:   %s --replay '%s'\n",
                    seed, outcome.problem.c_str(), sim::to_text(schedule).c_str(), sim::to_text(shrunk).c_str(),
                    again.problem.c_str(), argv[0], sim::to_text(shrunk).c_str());
        std::fflush(stdout);
      }
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%lld schedules from seed %llu in %.1f s (%d jobs), longest simulated run %.1f s: %d broke a rule\n",
              ran.load(), first, seconds, jobs, longest, failures.load());
  return failures == 0 ? 0 : 1;
}
