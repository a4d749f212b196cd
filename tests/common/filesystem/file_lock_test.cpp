#include "filesystem/file_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filesystem_fixture.h"

namespace orvane::filesystem {
namespace {

using testing_fs::dirty;
using testing_fs::err;

class FileLockTest : public testing_fs::FilesystemTest {};

TEST_F(FileLockTest, OneHolderAtATimeUntilItLetsGo) {
  std::optional<file_lock> first;
  first.emplace();
  file_lock second;
  std::error_code ec = dirty();
  ASSERT_TRUE(first->open(at("update.lock"), ec)) << ec.message();
  ASSERT_TRUE(second.open(at("update.lock"), ec)) << ec.message();
  EXPECT_EQ(modeOf("update.lock"), 0600u);

  EXPECT_TRUE(first->try_lock(ec));
  EXPECT_TRUE(first->held());
  ec = dirty();
  EXPECT_FALSE(second.try_lock(ec));
  EXPECT_FALSE(ec) << "taken by another is no error";
  EXPECT_FALSE(second.held());

  {
    file_lock third;
    ASSERT_TRUE(third.open(at("update.lock"), ec));
    EXPECT_FALSE(third.try_lock(ec));
  }
  EXPECT_TRUE(first->try_lock(ec)) << "a holder that asks again still holds it";
  first.reset();
  EXPECT_TRUE(second.try_lock(ec)) << "released with its holder";
}

// The kernel releases the lock of a process that ends in any way, a kill included.
TEST_F(FileLockTest, AKilledHolderLeavesItFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    file_lock held;
    std::error_code ec;
    bool const locked = held.open(at("update.lock"), ec) && held.try_lock(ec);
    char const answer = locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  file_lock mine;
  std::error_code ec;
  ASSERT_TRUE(mine.open(at("update.lock"), ec));
  EXPECT_FALSE(mine.try_lock(ec));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(mine.try_lock(ec));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(FileLockTest, NeverOpensThroughALink) {
  makeFile("elsewhere", "kept");
  makeLink("update.lock", native("elsewhere"));
  file_lock lock;
  std::error_code ec;
  EXPECT_FALSE(lock.open(at("update.lock"), ec));
  EXPECT_EQ(ec, err(ELOOP));
  EXPECT_FALSE(lock.try_lock(ec));
  EXPECT_EQ(ec, err(EBADF));
}

}  // namespace
}  // namespace orvane::filesystem
