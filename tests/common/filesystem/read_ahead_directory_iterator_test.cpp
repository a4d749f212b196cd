#include "filesystem/read_ahead_directory_iterator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/recursive_directory_iterator.h"
#include "filesystem_fixture.h"

namespace orvane::filesystem {
namespace {

using testing_fs::dirty;
using testing_fs::err;

// The real file system, failing chosen calls the way a damaged disk or a folder without
// permission would: opening the folders named in `unopenable` (EACCES), reading past the
// `readableNames`-th name of the folders in `unreadable` (EIO), and the status of the entries
// named in `unstatable` (EIO). Its readers cannot tell the status of entries named in `byPath`,
// which the walk then asks by path. Stateless beyond construction: safe from any thread.
class FailingFilesystem final : public posix_filesystem {
 public:
  std::set<std::string> unopenable, unreadable, unstatable, byPath;
  int readableNames = 1;

  std::unique_ptr<base_directory> open_directory(path const& p, std::error_code& ec) const override {
    if (unopenable.contains(std::string(p.filename()))) {
      ec = err(EACCES);
      return std::make_unique<reader>(nullptr, *this, false);
    }
    return std::make_unique<reader>(posix_filesystem::open_directory(p, ec), *this,
                                    unreadable.contains(std::string(p.filename())));
  }

 private:
  class reader final : public base_directory {
   public:
    reader(std::unique_ptr<base_directory> real, FailingFilesystem const& fs, bool failsReading)
        : real(std::move(real)), fs(fs), failsReading(failsReading) {}
    bool advance(std::error_code& ec, std::string& name) override {
      if (!real || (failsReading && delivered == fs.readableNames)) {
        ec = err(EIO);
        name.clear();
        done = true;
        return false;
      }
      bool const more = real->advance(ec, name);
      if (more) ++delivered;
      return more;
    }
    bool finished() const override { return done || !real || real->finished(); }
    bool entry_status(std::string const& name, file_status& status, std::error_code& ec) const override {
      if (fs.byPath.contains(name)) return false;
      if (fs.unstatable.contains(name)) {
        ec = err(EIO);
        return true;
      }
      return real->entry_status(name, status, ec);
    }

   private:
    std::unique_ptr<base_directory> real;
    FailingFilesystem const& fs;
    bool failsReading;
    int delivered = 0;
    bool done = false;
  };
};

// Everything a caller can see of a walk, step by step: each entry with its status, the error
// and whether the walk is at its end after each step. The walk goes on after a failure while it
// is not at its end, as a caller ignoring the error would see it.
template <typename Iterator, typename... Readers>
std::vector<std::string> trace(base_filesystem const& fs, path const& start, Readers... readers) {
  std::vector<std::string> steps;
  std::error_code ec = dirty();
  Iterator it(fs, start, ec, readers...);
  for (int step = 0; step < 10000; ++step) {
    std::ostringstream line;
    line << "ec " << ec.value();
    if (!it.at_end()) {
      line << " " << it->path.toUnixyPath() << " type " << static_cast<int>(it->status.type) << " perms "
           << static_cast<int>(it->status.permissions) << " size " << it->status.size << " time "
           << it->status.last_write.time_since_epoch().count();
      EXPECT_EQ(it->filesystem, &fs);
    }
    steps.push_back(line.str());
    if (it.at_end()) break;
    ++it;
  }
  return steps;
}

// Folders deep and wide: more folders than readers, with files, links (to a folder, dangling,
// outside), a fifo, a socket and empty folders among them.
class ReadAheadDirectoryIteratorTest : public testing_fs::FilesystemTest {
 protected:
  void SetUp() override {
    makeDir("start");
    for (int i = 0; i < 12; ++i) {
      std::string const top = "start/d" + std::to_string(i);
      makeDir(top);
      for (int j = 0; j < 6; ++j) {
        std::string const sub = top + "/s" + std::to_string(j);
        makeDir(sub);
        for (int k = 0; k < j; ++k)
          makeFile(sub + "/f" + std::to_string(k), std::string(k * 7, 'x'), k % 2 ? 0755 : 0644);
        if (j == 3) makeDir(sub + "/empty");
      }
      makeFile(top + "/file", "contents");
      makeLink(top + "/to_s0", "s0");
    }
    makeDir("start/d3/s2/deep");
    makeDir("start/d3/s2/deep/er");
    makeFile("start/d3/s2/deep/er/est", "bottom");
    makeLink("start/dangling", "nowhere");
    makeLink("start/outside", tmp.path());
    ASSERT_EQ(::mkfifo(native("start/d5/pipe").c_str(), 0644), 0);
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const socketPath = native("start/d7/socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    ::close(listener);
  }
};

TEST_F(ReadAheadDirectoryIteratorTest, GivesExactlyTheSequentialWalkWhateverFails) {
  struct Case {
    char const* name;
    std::set<std::string> unopenable, unreadable, unstatable, byPath;
  };
  Case const cases[] = {
      {"every entry readable", {}, {}, {}, {}},
      {"statuses asked by path", {}, {}, {}, {"f1", "s2", "to_s0", "pipe"}},
      {"a folder that cannot be opened", {"s4"}, {}, {}, {}},
      {"a deep folder that cannot be opened", {"er"}, {}, {}, {}},
      {"folders that cannot be read to their end", {}, {"s3", "d9"}, {}, {}},
      {"an entry whose status cannot be read", {}, {}, {"f3"}, {}},
      {"every kind of failure at once", {"s5"}, {"deep"}, {"f4"}, {"f0"}},
  };
  for (Case const& c : cases) {
    FailingFilesystem failing;
    failing.unopenable = c.unopenable;
    failing.unreadable = c.unreadable;
    failing.unstatable = c.unstatable;
    failing.byPath = c.byPath;
    std::vector<std::string> const sequential = trace<recursive_directory_iterator>(failing, at("start"));
    ASSERT_GT(sequential.size(), 2u) << c.name;
    for (std::size_t readers : {0, 1, 3, 8}) {
      // Repeated, so that the readers finish folders in many different orders.
      for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(std::string(c.name) + ", readers " + std::to_string(readers) + ", round " + std::to_string(round));
        EXPECT_EQ(trace<read_ahead_directory_iterator>(failing, at("start"), readers), sequential);
      }
    }
  }
}

TEST_F(ReadAheadDirectoryIteratorTest, ReadersHeldBackByTheReadAheadLimitStillGiveTheSequentialWalk) {
  std::vector<std::string> const sequential = trace<recursive_directory_iterator>(fs, at("start"));
  for (std::size_t limit : {0, 1, 5, 40}) {
    SCOPED_TRACE("read ahead " + std::to_string(limit));
    EXPECT_EQ(trace<read_ahead_directory_iterator>(fs, at("start"), std::size_t{3}, limit), sequential);
  }
}

TEST_F(ReadAheadDirectoryIteratorTest, StartsThatCannotBeWalked) {
  makeFile("file");
  makeDir("empty");
  struct Case {
    std::string start;
    std::error_code error;
  };
  for (Case const& c : {Case{"empty", {}}, Case{"missing", err(ENOENT)}, Case{"file", err(ENOTDIR)}}) {
    SCOPED_TRACE(c.start);
    std::error_code ec = dirty();
    read_ahead_directory_iterator it(fs, at(c.start), ec, 3);
    EXPECT_TRUE(it.at_end());
    EXPECT_EQ(ec, c.error);
    ++it;  // does nothing at the end
    EXPECT_TRUE(it.at_end());
  }
}

// A caller that stops early leaves readers busy: destruction must stop and join them.
TEST_F(ReadAheadDirectoryIteratorTest, StoppingAfterAnyEntryEndsTheReaders) {
  std::size_t const entries = trace<recursive_directory_iterator>(fs, at("start")).size() - 1;
  for (std::size_t stop : {std::size_t{0}, std::size_t{1}, entries / 2, entries - 1}) {
    SCOPED_TRACE("after " + std::to_string(stop));
    std::error_code ec;
    read_ahead_directory_iterator it(fs, at("start"), ec, 8);
    for (std::size_t i = 0; i < stop && !it.at_end(); ++i) ++it;
    EXPECT_FALSE(ec);
    EXPECT_FALSE(it.at_end());
  }
}

}  // namespace
}  // namespace orvane::filesystem
