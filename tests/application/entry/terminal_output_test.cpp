// The updater's progress line as a terminal shows it: a real child process on a
// pseudo-terminal of a given width, its output replayed on a small model of the screen.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What a terminal of `columns` columns shows for `output`: the rows of the screen, every text
// a row held when it was redrawn (a carriage return), and whether text ever ran past the last
// column.
struct Screen {
  std::vector<std::string> rows{1};
  std::vector<std::string> drawn;
  bool wrapped = false;
};

Screen replay(std::string const& output, std::size_t columns) {
  Screen screen;
  std::size_t row = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char const c = output[i];
    if (c == '\r') {
      if (!screen.rows[row].empty()) screen.drawn.push_back(screen.rows[row]);
      column = 0;
    } else if (c == '\n') {
      if (++row == screen.rows.size()) screen.rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end]))) ++end;
      if (end < output.size() && output[end] == 'K') screen.rows[row].resize(std::min(column, screen.rows[row].size()));
      i = end;
    } else {
      if (column == columns) {
        screen.wrapped = true;
        column = 0;
        if (++row == screen.rows.size()) screen.rows.emplace_back();
      }
      std::string& text = screen.rows[row];
      if (text.size() <= column) text.resize(column + 1, ' ');
      text[column++] = c;
    }
  }
  return screen;
}

// Runs `program` with a pseudo-terminal of `columns` columns as its standard input, output and
// error; returns everything it wrote.
std::string runOnTerminal(std::string const& program, unsigned short columns) {
  int const master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  int const terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(terminal, 0);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(terminal, TIOCSWINSZ, &size);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = -1;
  int const spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(terminal);
  EXPECT_EQ(spawned, 0) << program;

  std::string output;
  char buffer[4096];
  while (spawned == 0) {
    ssize_t const got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the child and its terminal are gone
    output.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  if (spawned == 0) {
    EXPECT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return output;
}

bool isBar(std::string const& row) {
  return row.find("[#") != std::string::npos || row.find("[.") != std::string::npos;
}

class TerminalOutput : public ::testing::TestWithParam<unsigned short> {};

TEST_P(TerminalOutput, PrintedLinesNeverShareTheBarsRow) {
  unsigned short const columns = GetParam();
  std::string const output = runOnTerminal(TERMINAL_WINDOW_CHILD, columns);
  Screen const screen = replay(output, columns);
  EXPECT_FALSE(screen.wrapped) << output;

  std::vector<std::string> printed;
  for (std::string const& row : screen.rows) {
    if (!row.empty() && !isBar(row)) printed.push_back(row);
  }
  // Each line other code printed has a row of its own, in the order printed; the error ends the
  // update on a line of its own, and the line after the window starts a fresh one.
  std::vector<std::string> const expected = {"OK", "a warning from the engine", "Stonewick Launcher: the update failed",
                                             "after the window"};
  EXPECT_EQ(printed, expected) << ::testing::PrintToString(screen.rows);

  bool downloadShown = false;
  for (std::string const& line : screen.drawn) {
    EXPECT_LT(line.size(), columns) << line;
    if (isBar(line)) {
      EXPECT_EQ(line.find("OK"), std::string::npos) << line;
      EXPECT_EQ(line.find("warning"), std::string::npos) << line;
    }
    // Bytes, speed and time left while downloading.
    if (line.find("/40 MiB ") != std::string::npos && line.find(" MiB/s ") != std::string::npos &&
        line.find(':') != std::string::npos)
      downloadShown = true;
  }
  EXPECT_TRUE(downloadShown) << ::testing::PrintToString(screen.drawn);
  // The last bar stays on the screen, on its own row.
  ASSERT_FALSE(screen.rows.empty());
  std::size_t bars = 0;
  for (std::string const& row : screen.rows) bars += isBar(row);
  EXPECT_EQ(bars, 1u) << ::testing::PrintToString(screen.rows);
}

INSTANTIATE_TEST_SUITE_P(Widths, TerminalOutput, ::testing::Values(40, 120),
                         [](auto const& info) { return std::to_string(info.param) + "_columns"; });

}  // namespace
