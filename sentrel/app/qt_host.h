// engine::Host on Qt: starts the converters hidden and reports their end from the event
// loop, finds them beside the program or in the installed library folder, and keeps the
// page image in a private folder of this run.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sentrel/app/private_folder.h"
#include "sentrel/engine/operations.h"

namespace sentrel::app {

class QtHost : public engine::Host {
 public:
  QtHost();
  ~QtHost() override;  // a converter still running is ended with the host

  // Starts program with args, each handed over whole (no shell), without a window and with
  // its console output discarded; done(true) from the event loop once it has ended,
  // done(false) when it could not be started. The program ends with this one: on Linux it
  // is killed when its parent dies, on Windows it runs in a job that is killed when the
  // job's handle closes.
  void start_program(const std::string& program, const std::vector<std::string>& args,
                     std::function<void(bool)> done) override;
  // The converter in the application folder, else in ../lib/sentrel beside it (packaged
  // installs); "" when neither holds it. On Windows the name is RECLAY.exe / HEXLAY.exe.
  std::string converter_path(const std::string& name) override;
  // BIN_TMP in the private folder (made on first use), or the path set below; "" when
  // the folder cannot be made.
  std::string page_image_path() override;
  // From the event loop (a zero timer), never inside this call.
  void post(std::function<void()> step) override;
  // This run's private folder (see private_folder.h), made on first use and removed with
  // the host.
  const PrivateFolder& private_folder();

  // Another place for the page image (tests).
  void set_page_image_path(std::string path) { page_image_path_ = std::move(path); }
  // The folder searched for the converters; the running program's folder when empty.
  void set_application_dir(std::string dir) { application_dir_ = std::move(dir); }

 private:
  std::string page_image_path_;
  std::string application_dir_;
  std::unique_ptr<PrivateFolder> folder_;
  QObject context_;  // parent of the running converters; their ends are delivered through it
};

}  // namespace sentrel::app
