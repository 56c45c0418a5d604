// Windows: Ctrl+C, Ctrl+Break and a closed console window end a run without a window as the
// signals do on Linux: through the event loop, with the same notice, so that the port is
// released and the temporary folder removed.
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <windows.h>

#include <csignal>
#include <functional>

namespace sentrel::cli {

namespace {

QPointer<QObject> context_;
std::function<void(int)> interrupted_;

BOOL WINAPI on_console_event(DWORD event) {
  // As the shells count it: 130 for Ctrl+C; a closed console is a closed terminal (129).
  int signal = SIGINT;
  if (event == CTRL_BREAK_EVENT) signal = SIGBREAK;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) signal = 1;
  // This runs on a thread of the system's: the run ends on its own thread.
  if (context_) {
    QMetaObject::invokeMethod(context_.data(), [signal] {
      if (interrupted_) interrupted_(signal);
    }, Qt::QueuedConnection);
  }
  if (signal == 1) {
    // Windows ends the process once this returns (or after a few seconds): the run ends
    // first, and the process with it.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void watch_console_events(QObject* context, std::function<void(int)> interrupted) {
  context_ = context;
  interrupted_ = std::move(interrupted);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace sentrel::cli
