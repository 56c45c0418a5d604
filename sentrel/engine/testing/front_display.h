// A FakeDisplay wired as a front must wire it (see operations.h): every end goes through
// Operations::on_finished() first, and only what it returns is recorded. Header only (link
// target sentrel_engine_testing).
#pragma once

#include "sentrel/engine/operations.h"
#include "sentrel/engine/testing/fakes.h"

namespace sentrel::engine::testing {

struct FrontDisplay : FakeDisplay {
  Operations* operations = nullptr;
  void finished(Outcome outcome) override {
    if (operations != nullptr) {
      const auto end = operations->on_finished(outcome);
      if (!end) return;
      outcome = *end;
    }
    FakeDisplay::finished(outcome);
  }
};

}  // namespace sentrel::engine::testing
