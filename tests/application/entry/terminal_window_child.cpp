// A stand-in for the updater on a terminal: draws the progress line through a download of
// 40 MiB, while other code prints lines on standard output and error, then fails with an error
// message and prints a last line after the window is gone. Run on a pseudo-terminal by
// terminal_output_test.cpp.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "application/terminal_window.h"

int main() {
  {
    TerminalWindow window(STDERR_FILENO, STDIN_FILENO, TerminalWindow::Interrupts::Ignore);
    window.beginUpdate();
    window.setProgress(0.0);
    window.setStatusText("Updating launcher-core-v2...");
    window.setDetailText("Downloading update files...");
    constexpr std::int64_t kTotal = 40ll << 20;
    constexpr int kSteps = 16;
    for (int step = 0; step <= kSteps; ++step) {
      window.setTransfer(kTotal * step / (kSteps * 2), kTotal);
      window.setProgress(5.0 + 40.0 * step / kSteps);
      if (step == kSteps / 2) {
        std::cout << "OK" << std::endl;
        std::fprintf(stderr, "a warning from the engine\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    window.setDetailText("Updating...");
    window.setProgress(90.0);
    std::fprintf(stderr, "Stonewick Launcher: the update failed\n");
  }
  std::cout << "after the window" << std::endl;
  return 0;
}
