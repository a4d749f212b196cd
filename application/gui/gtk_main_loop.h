// GTK's main loop on a thread of its own, so that the updater's thread and the network queue's
// thread never wait for drawing. Every GTK call of the updater runs on that thread, handed over
// with post or call.
//
// Thread safety: post and call may be used from any thread; the loop runs tasks one at a time,
// in the order they were posted. GTK can be initialised once per process, so at most one loop
// is started.
#pragma once

#include <functional>
#include <memory>
#include <thread>

class GtkMainLoop {
 public:
  // Starts the thread and initialises GTK on it. Null when GTK cannot be initialised there (no
  // display it can open) or the thread cannot be started.
  [[nodiscard]] static std::unique_ptr<GtkMainLoop> start();
  // Quits the loop after the tasks already posted and waits for the thread.
  ~GtkMainLoop();
  GtkMainLoop(GtkMainLoop const&) = delete;
  GtkMainLoop& operator=(GtkMainLoop const&) = delete;

  // Runs `task` on the loop's thread soon.
  void post(std::function<void()> task);
  // Runs `task` on the loop's thread and waits until it returned; on that thread, at once.
  void call(std::function<void()> const& task);
  [[nodiscard]] bool onLoopThread() const { return std::this_thread::get_id() == thread.get_id(); }

 private:
  GtkMainLoop() = default;
  std::thread thread;
};
