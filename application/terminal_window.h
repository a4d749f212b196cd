// The updater's window on a text terminal. When both its output and its input are terminals it
// keeps one line redrawn in place (progress_line.h: status, a progress bar or a spinner, the
// percentage, while downloading the bytes, speed and time left, and the detail text), fitted
// to the terminal's width; otherwise it writes every new status and detail text as a plain
// line. While the line is shown, what the process writes to its standard output and error on
// that terminal is printed on lines of its own above it (output_relay.h), and after the window
// is gone later output starts on a new line.
//
// While a window that watches interrupts lives, Ctrl-C (SIGINT) asks on the terminal whether
// to cancel the update, and cancels at once when there is no terminal to ask on. A confirmed
// cancellation writes the line "Cancelling the update..." and runs the cancel callback
// (setOnCancel) once.
//
// Thread safety: every operation may be called from any thread; drawing is serialised by a
// mutex. Only one window at a time may watch interrupts, since it owns the process's SIGINT
// handler meanwhile (the previous handler is restored on destruction).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "application/window.h"

class TerminalWindow : public Window {
 public:
  enum class Interrupts { Watch, Ignore };

  // Draws on `outputFd` and reads the answer to the cancel question from `inputFd`; neither is
  // closed by the window.
  TerminalWindow(int outputFd, int inputFd, Interrupts interrupts);
  // Ends the line it drew, stops watching interrupts and relaying, and withdraws an open
  // cancel question, which then counts as "no".
  ~TerminalWindow() override;

  void setProgress(double percent) override;
  void setStatusText(std::string const& text) override;
  void setDetailText(std::string const& text) override;
  void beginUpdate() override;
  void setIndeterminate(bool indeterminate) override;
  // The speed is averaged over the last seconds of calls; a new detail text starts afresh.
  void setTransfer(std::int64_t done, std::int64_t total) override;
  void hide() override;
  // On a terminal: asks "Cancel the update? [y/N] " and waits for a line; an answer starting
  // with y or Y is yes, anything else (also the end of input) no. Without a terminal: yes.
  bool confirmCancel() override;

  // Whether the redrawn-line form is in use.
  [[nodiscard]] bool isTerminal() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};
