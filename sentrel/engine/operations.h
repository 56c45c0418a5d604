// The operations a user starts: the base database update, the user data and voice uploads,
// the read-backs and the erases, and the two command dispatchers. Plain C++: the window and
// the command line both drive them, each through its own Display and Host.
// CONTRACT: these names are used by the window and the command line; the operations' own
// work fills in the rest.
#pragma once

#include <string>
#include <vector>

#include "sentrel/engine/display.h"

namespace sentrel::engine {

class Engine;

// What the operations need from the program around them beyond the screen.
class Host {
 public:
  virtual ~Host() = default;
  // Start program with args (no shell; each argument passed whole) and wait for it to end
  // while the front end stays responsive. False when it could not be started.
  virtual bool run_and_wait(const std::string& program, const std::vector<std::string>& args) = 0;
  // Full path of a converter program ("reclay" or "hexlay"), found beside the running
  // program or in its installed library folder; "" when there is none.
  virtual std::string converter_path(const std::string& name) = 0;
  // Where the page image of a conversion goes (BIN_TMP).
  virtual std::string page_image_path() = 0;
  // The connect operation and closing the main window, for the dispatchers.
  virtual void connect() = 0;
  virtual void unload() = 0;
};

class Operations {
 public:
  Operations(Engine& engine, Display& display, Host& host);

  // Each returns false when it did not start a chain (cancelled, rejected, refused because
  // another operation runs); the Display has been told why.
  bool update_base();          // the Click of btn_downdata
  bool upload_user_data();
  bool upload_voice_data();
  bool read_user_area();
  bool read_base_area();
  bool read_wave_area();
  bool erase_user_area();
  bool erase_base_area();
  bool erase_all_areas();

  void NEW_COMMAND_Click(int index);
  void CONN_STATUS(int index);

  // True while an operation converts or loads a file, or a chain runs.
  bool busy() const;
};

}  // namespace sentrel::engine
