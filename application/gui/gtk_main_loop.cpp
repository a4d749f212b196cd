#include "application/gui/gtk_main_loop.h"

#include <gtk/gtk.h>

#include <future>
#include <system_error>
#include <utility>

namespace {

gboolean runTask(gpointer data) {
  std::unique_ptr<std::function<void()>> const task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<GtkMainLoop> GtkMainLoop::start() {
  std::unique_ptr<GtkMainLoop> loop(new GtkMainLoop());
  std::promise<bool> initialised;
  std::future<bool> answer = initialised.get_future();
  try {
    loop->thread = std::thread([&initialised] {
      // The process's locale is set by its main thread; changing it here would race with it.
      gtk_disable_setlocale();
      bool const ok = gtk_init_check(nullptr, nullptr) != FALSE;
      initialised.set_value(ok);
      if (ok) gtk_main();
    });
  } catch (std::system_error const&) {
    return nullptr;
  }
  if (!answer.get()) {
    loop->thread.join();
    return nullptr;
  }
  return loop;
}

GtkMainLoop::~GtkMainLoop() {
  if (!thread.joinable()) return;
  post([] { gtk_main_quit(); });
  thread.join();
}

void GtkMainLoop::post(std::function<void()> task) {
  // The default context is the loop's; adding a source to it is safe from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)), nullptr);
}

void GtkMainLoop::call(std::function<void()> const& task) {
  if (onLoopThread()) {
    task();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  post([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}
