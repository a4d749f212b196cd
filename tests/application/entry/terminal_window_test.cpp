/*
 * Drives a real TerminalWindow through file descriptors and checks the bytes it writes, on a
 * pseudo-terminal and on a pipe. On a pseudo-terminal the test holds the other end and reads up to
 * an expected text, which also keeps it in step with the window. The interrupt tests send SIGINT
 * to the test process itself, so a watching window must exist before the signal is sent, and an
 * answer is typed only once the question has been read. The cancel logic of the Window base class
 * is checked separately with a stub.
 */
#include "application/terminal_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <memory>
#include <string>

namespace {

// A pseudo-terminal: the window gets the terminal side, the test plays the user on the other.
class Terminal {
 public:
  // A failed step returns early and leaves a descriptor at -1. A constructor cannot use ASSERT, so
  // the tests check ok() before they use the object.
  Terminal() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal side can be opened only after grantpt and unlockpt have succeeded.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char const* name = ptsname(master);
    if (name != nullptr) terminal = open(name, O_RDWR | O_NOCTTY);
  }
  // The tests declare the Terminal before the window, so it is destroyed after it and the window's
  // descriptor is still open while the window shuts down.
  ~Terminal() {
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
  }
  bool ok() const { return master >= 0 && terminal >= 0; }

  // The tests that need a certain width set it before they build the window.
  void setColumns(unsigned short columns) const {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(terminal, TIOCSWINSZ, &size);
  }

  // What the window wrote, up to and including the first `needle` not read before. Blocks until
  // it arrives.
  std::string readUntil(std::string const& needle) {
    while (true) {
      // Looks in the buffered text before reading, because one read can bring more than the
      // needle. The rest stays in pending for the next call.
      std::size_t const found = pending.find(needle);
      if (found != std::string::npos) {
        std::string head = pending.substr(0, found + needle.size());
        pending.erase(0, found + needle.size());
        return head;
      }
      char buffer[512];
      ssize_t const got = read(master, buffer, sizeof buffer);
      // End of file or an error would otherwise loop forever. The failure is recorded without
      // ending the test, and the caller gets the text that did arrive.
      if (got <= 0) {
        ADD_FAILURE() << "terminal closed before " << needle;
        return pending;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Everything written so far that was not read yet, without waiting for more.
  std::string drain() {
    while (true) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
      char buffer[512];
      ssize_t const got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    return std::exchange(pending, std::string());
  }

  // Bytes written to the master side reach the terminal side as keyboard input. A short write
  // counts as a failure, but ASSERT leaves only this function, not the calling test.
  void type(std::string const& text) const { ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size())); }

  // -1 means not open. The tests pass `terminal` to the window both as its output and as its
  // input.
  int master = -1;
  int terminal = -1;

 private:
  // Bytes read from the master but not yet handed to a caller.
  std::string pending;
};

// Counts matches that do not overlap, since each search resumes behind the last match. The needle
// must not be empty, or the search would never advance.
std::size_t count(std::string const& text, std::string const& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The text of the last redraw in `output`.
std::string lastLine(std::string const& output) {
  // The sequence erases to the end of the row and is three bytes long, hence the 3 below. Output
  // without any redraw gives an empty string.
  std::size_t const at = output.rfind("\x1b[K");
  return at == std::string::npos ? std::string() : output.substr(at + 3);
}

// The lead byte gives the length of a character, and the bytes after it must be continuation
// bytes. For "\xC3\xA4", 0xC3 >> 5 is 6, so the length is two, and 0xA4 & 0xC0 is 0x80 as
// required.
bool validUtf8(std::string const& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto const lead = static_cast<unsigned char>(text[i]);
    std::size_t const length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Length 0 is a byte that cannot start a character, such as a stray continuation byte. The
    // second test catches a character cut off by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Reads to end of file, which a pipe reports only once its write end is closed. Callers close
// fds[1] first, or this would block.
std::string readPipe(int fd) {
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(TerminalWindow, RedrawsOneLineWithBarPercentageAndDetail) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  tty.setColumns(120);
  TerminalWindow window(tty.terminal, tty.terminal, TerminalWindow::Interrupts::Ignore);
  ASSERT_TRUE(window.isTerminal());

  window.beginUpdate();
  window.setProgress(0.0);
  window.setStatusText("Updating Stonewick Launcher...");
  window.setDetailText("");
  window.setProgress(42.0);
  // 42% of 20 cells is 8.4, and eight are filled.
  EXPECT_EQ(lastLine(tty.readUntil("42%")), "Updating Stonewick Launcher... [########............] 42%");

  window.setDetailText("Downloading update files...");
  EXPECT_EQ(lastLine(tty.readUntil("files...")),
            "Updating Stonewick Launcher... [########............] 42% Downloading update files...");

  // A value that shows the same line draws nothing; the next visible change draws once.
  window.setProgress(42.4);
  window.setProgress(100.0);
  // The previous read ended at "files...", so this chunk holds only what was drawn since. A redraw
  // for 42.4 would make the count below two.
  std::string const chunk = tty.readUntil("100% Downloading update files...");
  EXPECT_EQ(count(chunk, "\r\x1b[K"), 1u) << chunk;
  EXPECT_EQ(lastLine(chunk), "Updating Stonewick Launcher... [####################] 100% Downloading update files...");
  EXPECT_EQ(chunk.find('\n'), std::string::npos) << "the line is redrawn in place";
}

TEST(TerminalWindow, IndeterminateShowsASpinnerInsteadOfAPercentage) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  tty.setColumns(120);
  TerminalWindow window(tty.terminal, tty.terminal, TerminalWindow::Interrupts::Ignore);
  window.setStatusText("Updating launcher bootstrap...");
  window.setProgress(30.0);
  // Consumes the bar drawn at 30%, so that the next "]" comes from the spinner.
  tty.readUntil("30%");
  window.setIndeterminate(true);
  std::string const spinning = lastLine(tty.readUntil("]"));
  EXPECT_NE(spinning.find("<=>"), std::string::npos) << spinning;
  EXPECT_EQ(spinning.find('%'), std::string::npos) << spinning;

  window.setIndeterminate(false);
  window.setProgress(31.0);
  EXPECT_EQ(lastLine(tty.readUntil("31%")), "Updating launcher bootstrap... [######..............] 31%");
}

TEST(TerminalWindow, LineFitsTheTerminalWidthWithoutSplittingCharacters) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  tty.setColumns(30);
  TerminalWindow window(tty.terminal, tty.terminal, TerminalWindow::Interrupts::Ignore);
  // Two-byte characters, so that a cut by bytes would split one.
  std::string umlauts;
  // 40 characters in 80 bytes, too long for 30 columns by either count.
  for (int i = 0; i < 40; ++i) umlauts += "\xC3\xA4";
  window.setStatusText(umlauts);
  window.setProgress(10.0);
  window.setDetailText("x");
  window.setStatusText("END");  // a marker: the line before it is complete
  std::string output = tty.readUntil("\r\x1b[KEND");
  // Cuts the marker off again, otherwise lastLine would find the redraw that shows END.
  output.resize(output.size() - std::string("\r\x1b[KEND").size());
  std::string const line = lastLine(output);
  ASSERT_FALSE(line.empty()) << output;
  EXPECT_TRUE(validUtf8(line)) << line;
  std::size_t characters = 0;
  for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // The line fills the 30 columns except for one that stays free.
  EXPECT_EQ(characters, 29u) << line;
}

TEST(TerminalWindow, WithoutATerminalWritesEachNewStatusAndDetailAsALine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // /dev/null reports end of file at once, so there is no user who could answer.
  int const input = open("/dev/null", O_RDONLY);
  {
    // The block destroys the window before its descriptor is closed. The few lines written fit
    // into the pipe's buffer, so nobody has to read meanwhile.
    TerminalWindow window(fds[1], input, TerminalWindow::Interrupts::Ignore);
    EXPECT_FALSE(window.isTerminal());
    window.beginUpdate();
    window.setProgress(0.0);
    window.setStatusText("Updating Stonewick Launcher...");
    window.setDetailText("");
    window.setDetailText("Downloading manifest...");
    window.setProgress(5.0);
    window.setIndeterminate(true);
    window.setDetailText("Downloading manifest...");
    window.setDetailText("Updating...");
    window.setStatusText("Updating Stonewick Launcher...");
    window.beginUpdate();
    window.setStatusText("Updating Stonewick Launcher...");
  }
  close(fds[1]);
  close(input);
  // Three equal statuses leave two lines, because beginUpdate allows the same text to be printed
  // again. The empty detail, the repeated detail, the progress and the spinner print nothing, and
  // details are indented by two spaces.
  EXPECT_EQ(readPipe(fds[0]),
            "Updating Stonewick Launcher...\n"
            "  Downloading manifest...\n"
            "  Updating...\n"
            "Updating Stonewick Launcher...\n");
  close(fds[0]);
}

// Ctrl-C as the terminal sends it: SIGINT to the process.
void pressCtrlC() { ASSERT_EQ(kill(getpid(), SIGINT), 0); }

TEST(TerminalWindow, CtrlCWithoutATerminalCancelsWithoutAsking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int const input = open("/dev/null", O_RDONLY);
  std::promise<void> cancelled;
  {
    // Has to exist before pressCtrlC, because the default action of SIGINT would end the test
    // process.
    TerminalWindow window(fds[1], input, TerminalWindow::Interrupts::Watch);
    // A promise can be fulfilled only once, so a second callback would throw here.
    window.setOnCancel([&cancelled] { cancelled.set_value(); });
    window.setStatusText("Updating Stonewick Launcher...");
    EXPECT_FALSE(window.isCancelled());
    pressCtrlC();
    // Waits for the callback, so that isCancelled is not checked before the cancellation has gone
    // through.
    cancelled.get_future().wait();
    EXPECT_TRUE(window.isCancelled());
  }
  close(fds[1]);
  close(input);
  EXPECT_EQ(readPipe(fds[0]), "Updating Stonewick Launcher...\nCancelling the update...\n") << "nothing is asked";
  close(fds[0]);
  // The test process's own disposition is back.
  struct sigaction now {};
  // With a null new action, sigaction only reports the current one.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// `typed` includes the newline that ends the answer; `cancels` tells whether it must count as a
// yes.
struct AnswerCase {
  char const* typed;
  bool cancels;
};

class CancelQuestion : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CancelQuestion, CtrlCOnATerminalAsksAndTheAnswerDecides) {
  AnswerCase const& row = GetParam();
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  tty.setColumns(120);
  std::promise<void> cancelled;
  std::atomic<int> callbacks{0};
  TerminalWindow window(tty.terminal, tty.terminal, TerminalWindow::Interrupts::Watch);
  // The counter keeps a repeated callback from setting the promise twice, and later shows that a
  // refusal called nothing.
  window.setOnCancel([&] {
    if (callbacks++ == 0) cancelled.set_value();
  });
  window.setStatusText("Updating Stonewick Launcher...");
  window.setProgress(12.0);
  // Takes the first "12%" out of the way, so that the one awaited after the answer can only come
  // from a later redraw.
  tty.readUntil("12%");

  pressCtrlC();
  tty.readUntil("Cancel the update? [y/N] ");
  tty.type(row.typed);
  if (row.cancels) {
    cancelled.get_future().wait();
    EXPECT_TRUE(window.isCancelled());
    // The progress line comes back after the question, then the cancellation is announced.
    EXPECT_EQ(lastLine(tty.readUntil("12%")), "Updating Stonewick Launcher... [##..................] 12%");
    // This read begins right behind the "12%". A terminal in its default mode sends '\n' on as
    // "\r\n", hence the carriage return.
    EXPECT_EQ(tty.readUntil("Cancelling the update..."), "\r\nCancelling the update...");
    return;
  }
  EXPECT_EQ(lastLine(tty.readUntil("12%")), "Updating Stonewick Launcher... [##..................] 12%");
  // A second Ctrl-C asks again, which also shows that the first answer has been taken.
  pressCtrlC();
  tty.readUntil("Cancel the update? [y/N] ");
  EXPECT_FALSE(window.isCancelled()) << "typed " << row.typed;
  EXPECT_EQ(callbacks.load(), 0);
  // Ends with a yes to show that an earlier refusal does not stop a later cancellation.
  tty.type("y\n");
  cancelled.get_future().wait();
  EXPECT_TRUE(window.isCancelled());
}

// Blanks before the y are skipped, but a y further on does not count, so "x y" keeps the update.
// An empty line takes the default, the capital N of [y/N].
INSTANTIATE_TEST_SUITE_P(Answers, CancelQuestion,
                         ::testing::Values(AnswerCase{"y\n", true}, AnswerCase{"Y\n", true}, AnswerCase{"yes\n", true},
                                           AnswerCase{"  y\n", true}, AnswerCase{"n\n", false}, AnswerCase{"\n", false},
                                           AnswerCase{"no\n", false}, AnswerCase{"x y\n", false}),
                         [](auto const& info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters become '_', and the index keeps names distinct. The first
                           // case is called "cancels_y__0".
                           std::string name = info.param.cancels ? "cancels_" : "keeps_";
                           for (char c : std::string(info.param.typed)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "_";
                           }
                           return name + "_" + std::to_string(info.index);
                         });

TEST(TerminalWindow, ClosingWithAnOpenQuestionWithdrawsIt) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  // Shared with the callback, so the flag stays valid whichever of the two lives longer.
  auto called = std::make_shared<std::atomic<bool>>(false);
  {
    TerminalWindow window(tty.terminal, tty.terminal, TerminalWindow::Interrupts::Watch);
    window.setOnCancel([called] { called->store(true); });
    pressCtrlC();
    // Makes sure the question is open when the window is destroyed at the end of the block.
    tty.readUntil("Cancel the update? [y/N] ");
    EXPECT_FALSE(window.isCancelled());
  }  // must not wait for an answer
  EXPECT_FALSE(called->load());
}

// A window that counts how often it is asked and answers from a list.
class CountingWindow : public Window {
 public:
  explicit CountingWindow(std::vector<bool> answers) : answers(std::move(answers)) {}
  void setProgress(double) override {}
  void setStatusText(std::string const&) override {}
  void setDetailText(std::string const&) override {}
  void beginUpdate() override {}
  void setIndeterminate(bool) override {}
  void hide() override {}
  // Takes the next answer and counts the question. at() throws if there are more questions than
  // answers.
  bool confirmCancel() override { return answers.at(asked++); }
  std::vector<bool> answers;
  std::size_t asked = 0;
};

TEST(Window, AConfirmedCancellationStaysAndIsNotAskedAgain) {
  // The second answer confirms. The third is there to be left over: another question would raise
  // `asked` to 3.
  CountingWindow window({false, true, false});
  EXPECT_FALSE(window.isCancelled());
  window.onCancel();
  EXPECT_FALSE(window.isCancelled());
  window.onCancel();
  EXPECT_TRUE(window.isCancelled());
  window.onCancel();
  EXPECT_TRUE(window.isCancelled());
  EXPECT_EQ(window.asked, 2u);
}

}  // namespace
