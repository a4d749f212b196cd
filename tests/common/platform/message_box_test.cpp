/*
 * Checks what a message box leaves behind: the text on standard error and the arguments handed to
 * a dialog program. Each row builds a folder with fake zenity and kdialog scripts, makes it the
 * whole PATH, and sets the display variables. Standard error is redirected around the one call to
 * showMessageBox, then the captured text and the script's record file are compared with the row.
 */
#include "platform/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using Args = std::vector<std::string>;
using testing_support::ScopedEnv;

// Sends this process's standard error to a file while alive.
class StderrCapture {
 public:
  // Flushes first so that text already buffered goes to the old destination, not the file. saved_
  // keeps that destination open while descriptor 2 points at the file; fd itself can be closed, as
  // descriptor 2 holds its own reference.
  explicit StderrCapture(std::string file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = dup(2);
    int const fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    return testing_support::readFile(file_);
  }

 private:
  // Runs once: finish() sets saved_ to -1, so the destructor then does nothing. The flush must
  // come before dup2, or buffered text would miss the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

// A dialog program that records the arguments it was given, NUL-separated, in $RECORD.
void installDialog(std::string const& file, mode_t mode) {
  // NUL is the separator because the message contains a newline, and an argument can never contain
  // NUL.
  testing_support::writeFile(file, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n");
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

// No file means the script never ran. A script run without arguments still creates the file, which
// gives an empty list instead of nullopt.
std::optional<Args> recordedArguments(std::string const& record) {
  if (access(record.c_str(), F_OK) != 0) return std::nullopt;
  std::string const content = testing_support::readFile(record);
  Args args;
  std::size_t start = 0;
  // For "a\0bc\0" the first pass takes "a" and moves start to 2, the second takes "bc" and moves
  // it to 5, the size, which ends the loop.
  while (start < content.size()) {
    std::size_t const end = content.find('\0', start);
    args.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

struct DialogCase {
  char const* name;
  std::optional<std::string> display;
  std::optional<std::string> waylandDisplay;
  bool zenity;             // installed and executable
  bool zenityNotRunnable;  // present without execute permission
  bool kdialog;
  std::optional<Args> expected;  // arguments after the program name; nullopt: no dialog
};

TEST(MessageBox, WritesStandardErrorAndShowsADialogWhenADisplayIsSet) {
  std::string const title = "Stonewick Launcher";
  // Texts a shell would expand or split must arrive unchanged.
  std::string const message = "It's \"broken\": $(touch pwned); `id` & *\nsecond line";
  // zenity reads its text as markup unless told otherwise, and the "&" in the message would be
  // special there.
  Args const zenityArgs{"--warning", "--no-markup", "--title=" + title, "--text=" + message};
  Args const kdialogArgs{"--title", title, "--sorry", message};
  DialogCase const cases[] = {
      {"X display, zenity", ":0", std::nullopt, true, false, true, zenityArgs},
      {"Wayland display only", std::nullopt, "wayland-0", true, false, false, zenityArgs},
      {"kdialog when zenity is missing", ":0", std::nullopt, false, false, true, kdialogArgs},
      {"kdialog when zenity cannot run", ":0", std::nullopt, false, true, true, kdialogArgs},
      {"no display", std::nullopt, std::nullopt, true, false, true, std::nullopt},
      {"empty display", "", "", true, false, true, std::nullopt},
      {"no dialog program", ":0", std::nullopt, false, false, false, std::nullopt},
  };
  std::string const originalDir = std::filesystem::current_path().string();
  for (auto const& c : cases) {
    testing_support::TempDir dir;
    std::string const bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string const zenityRecord = dir / "zenity.args";
    std::string const kdialogRecord = dir / "kdialog.args";
    // Mode 0600 leaves the file present but without any execute bit, so it cannot be run even by
    // root.
    if (c.zenity || c.zenityNotRunnable) installDialog(bin + "/zenity", c.zenity ? 0700 : 0600);
    if (c.kdialog) installDialog(bin + "/kdialog", 0700);

    ScopedEnv env;
    // Nothing but this folder is searched, so a zenity or kdialog installed on the machine cannot
    // be picked up.
    env.set("PATH", bin);
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.waylandDisplay);
    // Both stand-ins write to $RECORD; tell them apart by which one was found first.
    env.set("RECORD", c.zenity ? zenityRecord : kdialogRecord);

    StderrCapture capture(dir / "stderr.txt");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    orvane::platform::showMessageBox(message, title);
    std::string const err = capture.finish();

    EXPECT_EQ(err, title + ": " + message + "\n") << c.name;
    // In the "no display" row zenity is installed, so its record is the one looked for, and it
    // must not exist.
    auto const recorded = recordedArguments(c.zenity ? zenityRecord : kdialogRecord);
    EXPECT_EQ(recorded, c.expected) << c.name;
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0) << c.name << ": a shell ran the message";
    // Leaves the temporary folder before dir is destroyed at the end of the row.
    ASSERT_EQ(chdir(originalDir.c_str()), 0);
  }
}

}  // namespace
