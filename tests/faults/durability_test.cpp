// What a power cut may take away: the updater's system calls, as strace sees them, show the
// update applied to the clone "<folder>.next" and every file written there and every folder of
// it flushed to disk (fsync), the ".version" file flushed and renamed into the clone and the
// clone's folder flushed, all before the clone and the component folder are exchanged; and the
// folder holding both flushed after the exchange. So a version file on disk never names a
// release whose files could still be lost, and the component folder is never a mix.
//
// Skipped where strace is missing or may not trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_environment.h"
#include "platform/network.h"

namespace faults {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// One completed flush or one rename, in the order the trace shows them.
struct Event {
  enum class Kind { Flushed, Renamed };
  Kind kind;
  std::string path;       // flushed; renamed from
  std::string to;         // renamed to
  bool exchange = false;  // a rename that exchanged the two (RENAME_EXCHANGE)
};

// The quoted strings of a system call's arguments, in order (strace escapes none of ours).
std::vector<std::string> quoted(std::string const& call) {
  std::vector<std::string> strings;
  for (std::size_t open = call.find('"'); open != std::string::npos; open = call.find('"', open + 1)) {
    std::size_t const close = call.find('"', open + 1);
    if (close == std::string::npos) break;
    strings.push_back(call.substr(open + 1, close - open - 1));
    open = close;
  }
  return strings;
}

// The events of a trace written by `strace -f -y -s 4096 -o`: "PID call(...) = result" lines,
// where a call that other threads interrupt is split into "<unfinished ...>" and "<... call
// resumed>". A flush counts once it returned 0; a rename from its start.
std::vector<Event> eventsOf(std::string const& trace) {
  std::vector<Event> events;
  std::map<std::string, std::string> flushing;  // pid -> path of its unfinished flush
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::size_t const space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string const pid = line.substr(0, space);
    std::string const call = line.substr(line.find_first_not_of(' ', space));
    bool const succeeded = call.size() >= 4 && call.compare(call.size() - 4, 4, " = 0") == 0;
    if (call.rfind("fsync(", 0) == 0 || call.rfind("fdatasync(", 0) == 0) {
      std::size_t const open = call.find('<');
      std::size_t const close = call.find('>', open);
      if (open == std::string::npos || close == std::string::npos) continue;
      std::string const path = call.substr(open + 1, close - open - 1);
      if (call.find("<unfinished ...>") != std::string::npos) {
        flushing[pid] = path;
      } else if (succeeded) {
        events.push_back({Event::Kind::Flushed, path, "", false});
      }
    } else if (call.rfind("<... fsync resumed>", 0) == 0 || call.rfind("<... fdatasync resumed>", 0) == 0) {
      if (succeeded && flushing.count(pid) != 0) events.push_back({Event::Kind::Flushed, flushing[pid], "", false});
      flushing.erase(pid);
    } else if (call.rfind("rename", 0) == 0) {
      std::vector<std::string> const names = quoted(call);
      if (names.size() >= 2) {
        events.push_back({Event::Kind::Renamed, names[0], names[1], call.find("RENAME_EXCHANGE") != std::string::npos});
      }
    }
  }
  return events;
}

std::string parentOf(std::string const& key) {
  std::size_t const slash = key.rfind('/');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

// The reading of the trace itself, on lines as strace writes them.
TEST(TraceEvents, ReadsFlushesWhenTheyReturnAndRenamesWhenTheyStart) {
  std::string const trace =
      "101 rename(\"/f/a.tmp\", \"/f/a\") = 0\n"
      "102 fsync(11</f/a> <unfinished ...>\n"
      "103 fsync(12</f> <unfinished ...>\n"
      "101 renameat(AT_FDCWD, \"/f/.version.tmp1\", AT_FDCWD, \"/f/.version\") = 0\n"
      "103 <... fsync resumed>)              = 0\n"
      "102 <... fsync resumed>)              = -1 EIO (Input/output error)\n"
      "101 fdatasync(9</f/b>) = 0\n"
      "101 fsync(9</f/c>) = -1 EIO (Input/output error)\n"
      "101 renameat2(AT_FDCWD, \"/f\", AT_FDCWD, \"/f.next\", RENAME_EXCHANGE) = 0\n";
  std::vector<Event> const events = eventsOf(trace);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, Event::Kind::Renamed);
  EXPECT_EQ(events[0].path, "/f/a.tmp");
  EXPECT_EQ(events[0].to, "/f/a");
  EXPECT_EQ(events[1].kind, Event::Kind::Renamed);
  EXPECT_EQ(events[1].to, "/f/.version");
  // The folder's flush returned after the version file's rename; the failed ones never count.
  EXPECT_EQ(events[2].kind, Event::Kind::Flushed);
  EXPECT_EQ(events[2].path, "/f");
  EXPECT_EQ(events[3].kind, Event::Kind::Flushed);
  EXPECT_EQ(events[3].path, "/f/b");
  EXPECT_FALSE(events[0].exchange);
  EXPECT_EQ(events[4].kind, Event::Kind::Renamed);
  EXPECT_TRUE(events[4].exchange);
  EXPECT_EQ(events[4].to, "/f.next");
}

struct DurabilityCase {
  char const* name;
  bool installedBefore;  // false: a first installation into a folder that does not exist
};

void PrintTo(DurabilityCase const& row, std::ostream* out) { *out << row.name; }

Tree installedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(40000, 51), true);
  addFile(tree, "bin/run.sh", "#!/bin/sh\n");
  addFile(tree, "data/kept.txt", randomText(3000, 52));
  addFile(tree, "old/gone.txt", randomText(100, 53));
  addLink(tree, "current", "old/gone.txt");
  return tree;
}

// Raw and compressed files (copied and decompressed into place), nested folders, an executable
// bit turned on, a link changed, files and a folder removed.
Tree publishedTree() {
  Tree tree;
  addFile(tree, "liblauncher.so", randomBytes(60000, 54), true);
  addFile(tree, "bin/run.sh", "#!/bin/sh\n", true);
  addFile(tree, "data/kept.txt", randomText(3000, 52));
  addFile(tree, "data/new/deep.txt", randomText(50000, 55));
  addFile(tree, "assets/a.bin", randomBytes(5000, 56));
  addDirectory(tree, "cache");
  addLink(tree, "current", "liblauncher.so");
  return tree;
}

class Durability : public testing::TestWithParam<DurabilityCase> {};

TEST_P(Durability, EverythingIsOnDiskBeforeTheVersionFileNamesTheRelease) {
  if (!orvane::platform::hasNetworkAccess()) GTEST_SKIP() << "the updater does not connect without a network interface";
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  DurabilityCase const& row = GetParam();
  Sandbox sandbox;
  FaultyService service;
  ASSERT_TRUE(service.start());
  Tree const installed = row.installedBefore ? installedTree() : Tree{};
  Tree const published = publishedTree();
  if (row.installedBefore) Sandbox::install(installed, "1", sandbox.launcherFolder());
  std::string const productUrl = publishProduct(
      service, releaseOf(serveManifest(service, describeRelease(service, published, true), "/2.json"), "2"));

  std::string const traceFile = sandbox.root() + "/trace.txt";
  Outcome const outcome = sandbox.run(productUrl, {},
                                      {kStrace, "-f", "-qq", "-y", "-s", "4096", "-e",
                                       "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", traceFile});
  std::string const trace = contentsOf(traceFile).value_or("");
  if (outcome.status != 0 && trace.empty()) GTEST_SKIP() << "strace cannot trace here: " << outcome.err;
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.log;
  std::string const context = "trace:\n" + trace;

  std::string const folder = sandbox.launcherFolder();
  std::string const clone = folder + ".next";
  std::string const versionFile = clone + "/.version";
  std::vector<Event> const events = eventsOf(trace);
  std::size_t versionRename = events.size();
  std::size_t swap = events.size();
  std::string versionTemporary;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != Event::Kind::Renamed) continue;
    if (events[i].to == versionFile) {
      versionRename = i;
      versionTemporary = events[i].path;
    }
    if (events[i].exchange && events[i].path == folder && events[i].to == clone) swap = i;
  }
  ASSERT_LT(versionRename, events.size()) << "no rename of " << versionFile << "\n" << context;
  ASSERT_LT(swap, events.size()) << "no exchange of " << folder << " and " << clone << "\n" << context;
  ASSERT_LT(versionRename, swap) << context;
  auto flushedBetween = [&](std::string const& path, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (events[i].kind == Event::Kind::Flushed && events[i].path == path) return true;
    }
    return false;
  };

  EXPECT_TRUE(flushedBetween(versionTemporary, 0, versionRename)) << versionTemporary << "\n" << context;
  EXPECT_TRUE(flushedBetween(clone, versionRename + 1, swap)) << "the clone after the version file";
  EXPECT_TRUE(flushedBetween(parentOf(folder), swap + 1, events.size())) << "the folder holding both after the swap";

  // Every file the update wrote or changed, and every folder of the clone that holds entries
  // (those the update changed and those it only cloned), flushed before the clone is swapped in.
  // A new empty folder is on disk once its parent is.
  auto const holdsEntries = [&published](std::string const& key) {
    auto const next = published.upper_bound(key);
    return next != published.end() && next->first.rfind(key + "/", 0) == 0;
  };
  int filesChecked = 0;
  std::set<std::string> folders{""};
  for (auto const& [key, node] : published) {
    if (node.kind == Node::Kind::Directory && (holdsEntries(key) || installed.count(key) != 0)) folders.insert(key);
    auto const before = installed.find(key);
    bool const same = before != installed.end() && before->second.kind == node.kind &&
                      before->second.contents == node.contents && before->second.target == node.target;
    if (same && before->second.executable == node.executable) continue;
    if (node.kind == Node::Kind::File) {
      EXPECT_TRUE(flushedBetween(clone + "/" + key, 0, swap)) << key;
      ++filesChecked;
    }
  }
  for (std::string const& key : folders) {
    std::string const full = key.empty() ? clone : clone + "/" + key;
    EXPECT_TRUE(flushedBetween(full, 0, swap)) << "folder " << full;
  }
  EXPECT_GE(filesChecked, row.installedBefore ? 4 : 5);
  EXPECT_GE(folders.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Updates, Durability,
                         testing::Values(DurabilityCase{"FirstInstallation", false},
                                         DurabilityCase{"FromAnOlderRelease", true}),
                         [](testing::TestParamInfo<DurabilityCase> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
