#include "sentrel/cli/summary.h"

#include "sentrel/engine/pages.h"

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

std::string pages(int first, int last) {
  return "pages " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

std::string completed_summary(const Arguments& arguments) {
  if (arguments.command != Command::Erase) return {};
  switch (arguments.area) {
    case Area::User:
      return "erased the user area (" + pages(engine::USER_FIRST_PAGE, engine::USER_LAST_PAGE) +
             ")";
    case Area::Base:
      return "erased the base area (" + pages(engine::BASE_FIRST_PAGE, engine::BASE_LAST_PAGE) +
             ")";
    case Area::All:
      return "erased the whole flash (" + pages(0, engine::LAST_DEVICE_PAGE) +
             "; page 0 read back and written again)";
    default:
      return {};
  }
}

}  // namespace sentrel::cli
