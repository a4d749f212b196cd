#include "application/gui/updater_window.h"

#include <unistd.h>

#include "application/gui/gtk_progress_window.h"
#include "application/terminal_window.h"
#include "platform/message_box.h"

std::unique_ptr<Window> openUpdaterWindow() {
  if (orvane::platform::hasDisplay()) {
    if (auto window = GtkProgressWindow::open()) return window;
  }
  return std::make_unique<TerminalWindow>(STDERR_FILENO, STDIN_FILENO, TerminalWindow::Interrupts::Watch);
}
