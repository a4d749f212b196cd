#include "application/terminal_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "application/nonblocking_pipe.h"
#include "application/output_relay.h"
#include "application/progress_line.h"

namespace {

constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr std::string_view kQuestion = "Cancel the update? [y/N] ";
constexpr std::string_view kCancelling = "Cancelling the update...";
constexpr std::size_t kDefaultColumns = 80;
// The speed is the average over this much of the latest transfer, once that much has passed.
constexpr std::chrono::milliseconds kSpeedWindow{3000};
constexpr std::chrono::milliseconds kSpeedAtLeast{700};
// Byte counts change with every piece that arrives; the line follows them this often.
constexpr std::chrono::milliseconds kTransferRedraw{100};

using Clock = std::chrono::steady_clock;

// Written by the SIGINT handler; read by the watching window's thread.
int interruptWriteFd = -1;

// Runs in signal context, where only async-signal-safe calls such as write are allowed, so it
// takes no lock and draws nothing. errno is put back because the interrupted code may be about to
// read it.
void onInterrupt(int) {
  int const saved = errno;
  char const signal = 'i';
  ssize_t const written = write(interruptWriteFd, &signal, 1);
  (void)written;  // a full pipe already holds a pending interrupt
  errno = saved;
}

// Continues after a partial write and after EINTR; another error ends it silently with the rest
// unwritten.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t const written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Relies on the pipe being non-blocking, so that read fails instead of waiting once it is empty.
// Several pending interrupts thus become one.
void drain(int fd) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (!openNonBlockingPipe(fds)) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

}  // namespace

struct TerminalWindow::State {
  int outputFd;  // on a terminal a copy of the given descriptor, so the relay can take that one
  bool ownsOutput = false;
  int inputFd;
  bool terminal;

  std::mutex mutex;  // guards everything below and the output
  std::string status;
  std::string detail;
  double percent = 0.0;
  bool indeterminate = false;
  bool hidden = false;
  bool prompting = false;
  unsigned spinner = 0;
  std::string drawn;  // the line on screen, when lineShown
  bool lineShown = false;
  std::string plainStatus;
  std::string plainDetail;
  std::optional<TransferFigures> transfer;
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples;  // (when, bytes done)
  Clock::time_point lastTransferDraw{};
  std::unique_ptr<OutputRelay> relay;  // started after the lock exists, stopped before it goes

  Pipe closing;     // written once, on destruction
  Pipe interrupts;  // one byte per Ctrl-C
  bool watching = false;
  struct sigaction previousHandler {};
  std::thread watcher;
  bool notified = false;

  State(int out, int in) : outputFd(out), inputFd(in), terminal(isatty(out) == 1 && isatty(in) == 1) {
    int const copy = terminal ? fcntl(out, F_DUPFD_CLOEXEC, 3) : -1;
    if (copy >= 0) {
      outputFd = copy;
      ownsOutput = true;
    }
  }
  ~State() {
    relay.reset();
    if (ownsOutput) close(outputFd);
  }

  std::size_t columns() const {
    winsize size{};
    if (ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
  }

  std::string line() const {
    ProgressLineParts parts;
    parts.status = status;
    parts.detail = detail;
    parts.percent = percent;
    parts.indeterminate = indeterminate;
    parts.spinnerFrame = spinner;
    if (!indeterminate) parts.transfer = transfer;
    return progressLine(parts, columns());
  }

  // Prints `text` on a line of its own above the drawn line (or the open question), which is
  // then drawn again below it. Lock held.
  void printAbove(std::string_view text) {
    if (lineShown || prompting) writeAll(outputFd, kClearLine);
    writeAll(outputFd, std::string(text) + "\n");
    lineShown = false;
    if (prompting)
      writeAll(outputFd, kQuestion);
    else
      redraw();
  }

  // Redraws the terminal line when what it shows changed. Lock held.
  void redraw() {
    if (!terminal || hidden || prompting) return;
    std::string const text = line();
    if (lineShown && text == drawn) return;
    writeAll(outputFd, std::string(kClearLine) + text);
    drawn = text;
    lineShown = true;
  }

  // Moves past the drawn line so that later output starts on a fresh one. Lock held.
  void endLine() {
    if (!lineShown) return;
    writeAll(outputFd, "\n");
    lineShown = false;
  }
};

TerminalWindow::TerminalWindow(int outputFd, int inputFd, Interrupts interrupts)
    : state(std::make_unique<State>(outputFd, inputFd)) {
  if (state->terminal) {
    state->relay = std::make_unique<OutputRelay>(state->outputFd, [s = state.get()](std::string_view text) {
      std::lock_guard lock(s->mutex);
      s->printAbove(text);
    });
  }
  if (!state->closing.open() || interrupts == Interrupts::Ignore || !state->interrupts.open()) return;
  interruptWriteFd = state->interrupts.write;
  struct sigaction handler {};
  handler.sa_handler = onInterrupt;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &handler, &state->previousHandler) != 0) return;
  state->watching = true;
  state->watcher = std::thread([this] {
    State& s = *state;
    while (true) {
      pollfd fds[2] = {{s.interrupts.read, POLLIN, 0}, {s.closing.read, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      drain(s.interrupts.read);
      onCancel();
      if (isCancelled() && !s.notified) {
        s.notified = true;
        {
          std::lock_guard lock(s.mutex);
          s.endLine();
          writeAll(s.outputFd, std::string(kCancelling) + "\n");
        }
        notifyCancelled();
      }
    }
  });
}

TerminalWindow::~TerminalWindow() {
  if (state->closing.write >= 0) writeAll(state->closing.write, "x");
  if (state->watcher.joinable()) state->watcher.join();
  if (state->watching) {
    sigaction(SIGINT, &state->previousHandler, nullptr);
    interruptWriteFd = -1;
  }
  // What was written meanwhile goes above the line; what follows starts on a line of its own.
  if (state->relay) state->relay->stop();
  std::lock_guard lock(state->mutex);
  state->endLine();
}

void TerminalWindow::setProgress(double percent) {
  std::lock_guard lock(state->mutex);
  state->percent = percent;
  state->redraw();
}

void TerminalWindow::setStatusText(std::string const& text) {
  std::lock_guard lock(state->mutex);
  state->status = text;
  if (!state->terminal) {
    if (text != state->plainStatus) writeAll(state->outputFd, text + "\n");
    state->plainStatus = text;
    return;
  }
  state->redraw();
}

void TerminalWindow::setDetailText(std::string const& text) {
  std::lock_guard lock(state->mutex);
  // A new step: the figures of the last transfer belong to the one before.
  if (text != state->detail) {
    state->transfer.reset();
    state->samples.clear();
  }
  state->detail = text;
  if (!state->terminal) {
    if (!text.empty() && text != state->plainDetail) writeAll(state->outputFd, "  " + text + "\n");
    state->plainDetail = text;
    return;
  }
  state->redraw();
}

void TerminalWindow::beginUpdate() {
  std::lock_guard lock(state->mutex);
  state->endLine();
  state->status.clear();
  state->detail.clear();
  state->percent = 0.0;
  state->indeterminate = false;
  state->hidden = false;
  state->plainStatus.clear();
  state->plainDetail.clear();
  state->transfer.reset();
  state->samples.clear();
}

void TerminalWindow::setTransfer(std::int64_t done, std::int64_t total) {
  std::lock_guard lock(state->mutex);
  Clock::time_point const now = Clock::now();
  std::deque<std::pair<Clock::time_point, std::int64_t>>& samples = state->samples;
  if (!samples.empty() && done < samples.back().second) samples.clear();  // started again
  samples.emplace_back(now, done);
  while (samples.size() > 2 && now - samples[1].first >= kSpeedWindow) samples.pop_front();
  TransferFigures figures{done, total, 0.0};
  auto const span = now - samples.front().first;
  if (span >= kSpeedAtLeast && done > samples.front().second)
    figures.bytesPerSecond =
        static_cast<double>(done - samples.front().second) / std::chrono::duration<double>(span).count();
  state->transfer = figures;
  bool const finished = total > 0 && done >= total;
  if (!finished && now - state->lastTransferDraw < kTransferRedraw) return;
  state->lastTransferDraw = now;
  state->redraw();
}

void TerminalWindow::setIndeterminate(bool indeterminate) {
  std::lock_guard lock(state->mutex);
  state->indeterminate = indeterminate;
  // The spinner moves one frame per call, not with time.
  if (indeterminate) ++state->spinner;
  state->redraw();
}

void TerminalWindow::hide() {
  // Whatever takes over the process writes to the terminal itself.
  if (state->relay) state->relay->stop();
  std::lock_guard lock(state->mutex);
  if (state->terminal && state->lineShown) writeAll(state->outputFd, kClearLine);
  state->lineShown = false;
  state->hidden = true;
}

bool TerminalWindow::confirmCancel() {
  if (!state->terminal) return true;
  {
    std::lock_guard lock(state->mutex);
    state->prompting = true;
    writeAll(state->outputFd, std::string(kClearLine) + std::string(kQuestion));
    state->lineShown = false;
  }
  std::string answer;
  bool complete = false;
  while (!complete) {
    pollfd fds[2] = {{state->inputFd, POLLIN, 0}, {state->closing.read, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      answer.clear();  // withdrawn: the window is closing
      break;
    }
    if (fds[0].revents == 0) continue;
    char buffer[256];
    ssize_t const got = read(state->inputFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !complete; ++i) {
      if (buffer[i] == '\n')
        complete = true;
      else
        answer += buffer[i];
    }
  }
  std::size_t const first = answer.find_first_not_of(" \t");
  bool const yes = first != std::string::npos && (answer[first] == 'y' || answer[first] == 'Y');
  {
    std::lock_guard lock(state->mutex);
    state->prompting = false;
    if (!complete) writeAll(state->outputFd, "\n");
    state->redraw();
  }
  return yes;
}

bool TerminalWindow::isTerminal() const { return state->terminal; }
