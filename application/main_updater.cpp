// The updater executable: started by the bootstrap when an update is due, it runs the updater
// flow with its window (a desktop window where there is a display, else the terminal window)
// and exits with the flow's result (0 success, 1 failure). It logs
// to its own file beside the bootstrap's, so the two processes never write one file at once.
#include <memory>
#include <string>
#include <vector>

#include "application/common_main.h"
#include "application/gui/updater_window.h"
#include "application/updater_startup.h"
#include "filesystem/posix_filesystem.h"
#include "net/net_queue.h"
#include "platform/user_agent.h"
#include "sentry/sentry_log.h"

namespace {
constexpr std::string_view kLogSource = "application/main_updater";
}

int main(int argc, char** argv) {
  // The window and the file system outlive the queue: transfers still running when the flow
  // returns may report progress and write until the queue has stopped.
  orvane::filesystem::posix_filesystem const fs;
  std::vector<std::string> args(argv, argv + argc);
  if (!startUpdater(fs, args)) return 1;

  std::unique_ptr<Window> const window = openUpdaterWindow();
  orvane::net::NetQueue queue(utils::getUserAgent());
  // A confirmed cancel stops the running transfers at once; the flow then sees the cancel.
  window->setOnCancel([&queue] {
    CRUMB(Info, Update) << "The user cancelled the update.";
    queue.abortAll();
  });
  int const status = commonMain(fs, queue, window.get(), args);
  window->setOnCancel({});
  return status;
}
