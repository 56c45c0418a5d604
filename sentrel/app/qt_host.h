// engine::Host on Qt: starts the converters hidden and reports their end from the event
// loop, finds them beside the program or in the installed library folder, and keeps the
// page image in the user's cache folder.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "sentrel/engine/operations.h"

namespace sentrel::app {

class QtHost : public engine::Host {
 public:
  QtHost() = default;
  ~QtHost() override;  // a converter still running is ended with the host

  // Starts program with args, each handed over whole (no shell), without a window and with
  // its console output discarded; done(true) from the event loop once it has ended,
  // done(false) when it could not be started.
  void start_program(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(bool)> done) override;
  // The converter in the application folder, else in ../lib/sentrel beside it (packaged
  // installs); "" when neither holds it. On Windows the name is RECLAY.exe / HEXLAY.exe.
  std::string converter_path(const std::string& name) override;
  // The cache folder's BIN_TMP (the folder is created), or the path set below.
  std::string page_image_path() override;
  void connect() override;
  void unload() override;

  // A private place for the page image (the command line uses one per run).
  void set_page_image_path(std::string path) { page_image_path_ = std::move(path); }
  // The folder searched for the converters; the running program's folder when empty.
  void set_application_dir(std::string dir) { application_dir_ = std::move(dir); }

  // What connect() and unload() do; set by the front.
  std::function<void()> on_connect;
  std::function<void()> on_unload;

 private:
  std::string page_image_path_;
  std::string application_dir_;
  QObject context_;  // parent of the running converters; their ends are delivered through it
};

}  // namespace sentrel::app
