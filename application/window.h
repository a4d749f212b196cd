// The updater's progress window: what the updater flow shows while it updates, and whether the
// user asked to cancel. Implementations draw it; the flow only calls the operations below.
//
// Thread safety: the update engine calls setProgress, setDetailText, setIndeterminate and
// setTransfer from the network queue's thread while the flow calls the others from its own, so
// implementations must accept calls from several threads. The cancel flag is written by the user interface
// (onCancel) and read by the engine (isCancelled) at any time; it is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class Window {
 public:
  Window() = default;
  virtual ~Window() = default;
  Window(Window const&) = delete;
  Window& operator=(Window const&) = delete;

  // Determinate progress, 0 to 100.
  virtual void setProgress(double percent) = 0;
  // The main line ("Updating <component>...").
  virtual void setStatusText(std::string const& text) = 0;
  // The second line: the engine's current step.
  virtual void setDetailText(std::string const& text) = 0;
  // Called once per component update, before the progress is reset.
  virtual void beginUpdate() = 0;
  // True while the engine cannot tell the progress.
  virtual void setIndeterminate(bool indeterminate) = 0;
  // While downloading: the bytes received so far and expected in all (0 while unknown). A
  // window that shows no byte counts ignores them.
  virtual void setTransfer(std::int64_t /*done*/, std::int64_t /*total*/) {}
  // Called just before the launcher core takes over the process.
  virtual void hide() = 0;
  // Asks the user whether to cancel; true means cancel.
  virtual bool confirmCancel() = 0;
  // The window's title (the localized "<game> Launcher"), once the flow knows the language.
  virtual void setTitle(std::string const& title) { (void)title; }

  // Stores the callback that the implementation runs once a cancellation has been confirmed.
  void setOnCancel(std::function<void()> callback) {
    std::lock_guard lock(callbackMutex);
    cancelCallback = std::move(callback);
  }
  // The user asked to cancel: asks confirmCancel() and remembers a yes. A cancellation, once
  // confirmed, stays; the user is not asked again.
  void onCancel() {
    if (!cancelled.load() && confirmCancel()) cancelled.store(true);
  }
  [[nodiscard]] bool isCancelled() const { return cancelled.load(); }

 protected:
  // Runs the stored cancel callback, if any.
  void notifyCancelled() const {
    std::function<void()> callback;
    {
      std::lock_guard lock(callbackMutex);
      callback = cancelCallback;
    }
    if (callback) callback();
  }

 private:
  mutable std::mutex callbackMutex;
  std::function<void()> cancelCallback;  // guarded by callbackMutex
  std::atomic<bool> cancelled{false};
};
