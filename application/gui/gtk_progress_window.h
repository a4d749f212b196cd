// The updater's window on a desktop: a small fixed-size GTK window with the status line, a
// progress bar (pulsing while the progress is unknown), the sizes, speed and time left while
// downloading, the detail line and a Cancel button. Cancel, and closing the window, ask
// whether to cancel (askToCancel); a yes is remembered (Window::onCancel), shown, and runs the
// cancel callback once. The window appears at the first beginUpdate, so a run with nothing to
// update shows nothing. While it lives it also shows the message boxes of showMessageBox, modal
// above it.
//
// Thread safety: every operation may be called from any thread. They only store what to show;
// the GTK thread (GtkMainLoop) draws it ten times a second, so no caller waits for drawing.
// confirmCancel waits for the answer.
#pragma once

#include <memory>
#include <string>

#include "application/window.h"

class GtkProgressWindow : public Window {
 public:
  // Starts GTK on a thread of its own and builds the (hidden) window. Null when GTK cannot be
  // initialised, e.g. there is no display.
  [[nodiscard]] static std::unique_ptr<GtkProgressWindow> open();
  // Withdraws an open question (it then counts as no), closes the window and stops GTK.
  ~GtkProgressWindow() override;

  void setProgress(double percent) override;
  void setStatusText(std::string const& text) override;
  void setDetailText(std::string const& text) override;
  void beginUpdate() override;
  void setIndeterminate(bool indeterminate) override;
  void hide() override;
  bool confirmCancel() override;
  void setTitle(std::string const& title) override;
  void setTransfer(std::int64_t done, std::int64_t total) override;

  struct State;

 private:
  GtkProgressWindow();
  std::unique_ptr<State> state;
};
