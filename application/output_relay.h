// Keeps what the process writes to its standard output and error off a line that is redrawn
// in place: while a relay lives, those of the two that are the given terminal write into a pipe
// instead, and a thread of the relay hands every complete line to a callback, which prints it
// above the redrawn line. Text without a line end is handed over when the relay stops.
//
// Thread safety: the callback runs on the relay's thread, one line at a time; stop() and the
// destructor may be called from any one thread. Only one relay may live at a time, since it
// takes over descriptors 1 and 2 of the process. Text written after a crash of the process
// while the relay lives is lost with the pipe; the relay is meant only for the time a
// progress line is shown.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

class OutputRelay {
 public:
  using LineHandler = std::function<void(std::string_view line)>;

  // Relays descriptors 1 and 2 where they are the terminal `terminalFd` is open on. When none
  // is, or the pipe cannot be made, nothing is relayed (active() is false).
  OutputRelay(int terminalFd, LineHandler onLine);
  // Stops.
  ~OutputRelay();
  OutputRelay(OutputRelay const&) = delete;
  OutputRelay& operator=(OutputRelay const&) = delete;

  // Flushes the C stdio streams, gives descriptors 1 and 2 back their terminal and hands over
  // what was written before, the last piece without a line end too. Later calls do nothing.
  void stop();
  [[nodiscard]] bool active() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};
