// The updater's progress window on macOS: a status line, a progress bar, a detail line and a
// Cancel button. Cancel asks for confirmation in an alert; a confirmed cancellation shows
// "Cancelling the update...", disables the button and runs the cancel callback (setOnCancel)
// once.
//
// Thread safety: every operation may be called from any thread. AppKit is touched only on the
// main thread: the setters hand their values to it without waiting, confirmCancel waits for
// its answer there. So the main thread must run the application's event loop while other
// threads use the window, and create and destroy the window itself.
#pragma once

#include <memory>
#include <string>

#include "application/window.h"

class CocoaWindow : public Window {
 public:
  // Creates the window (titled `title`) and shows it; main thread only.
  explicit CocoaWindow(std::string const& title);
  // Closes the window; main thread only.
  ~CocoaWindow() override;

  void setProgress(double percent) override;
  void setStatusText(std::string const& text) override;
  void setDetailText(std::string const& text) override;
  void beginUpdate() override;
  void setIndeterminate(bool indeterminate) override;
  void hide() override;
  // A warning alert "Cancel the update?" with "Continue" (the default) and "Cancel Update";
  // true for "Cancel Update".
  bool confirmCancel() override;

  // The Cancel button's action: onCancel(), and on a newly confirmed cancellation the
  // cancelling state and the cancel callback.
  void cancelPressed();

  struct State;

 private:
  std::unique_ptr<State> state;
};
