#include "filesystem/base_filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

#include "filesystem/posix_filesystem.h"
#include "filesystem_fixture.h"
#include "support/temp_dir.h"

namespace orvane::filesystem {
namespace {

using testing_fs::dirty;
using testing_fs::err;

class BaseFilesystemTest : public testing_fs::FilesystemTest {};

// An implementation that overrides nothing.
class bare_filesystem : public base_filesystem {};

TEST(BareFilesystemTest, EveryOperationNotOverriddenFailsWithNotSupported) {
  bare_filesystem const fs;
  path const p = path::fromUnixyPath("/x");
  std::uint64_t const noSize = std::numeric_limits<std::uint64_t>::max();
  file_handle handle;
  std::string buffer;
  struct Case {
    char const* name;
    std::function<bool(std::error_code&)> failsWithItsFailureValue;
  };
  Case const cases[] = {
      {"exists", [&](auto& ec) { return !fs.exists(p, ec); }},
      {"status", [&](auto& ec) { return fs.status(p, ec).type == file_type::unknown; }},
      {"symlink_status", [&](auto& ec) { return fs.symlink_status(p, ec).type == file_type::unknown; }},
      {"file_size", [&](auto& ec) { return fs.file_size(p, ec) == noSize; }},
      {"read_symlink", [&](auto& ec) { return fs.read_symlink(p, ec).empty(); }},
      {"is_writable", [&](auto& ec) { return !fs.is_writable(p, ec); }},
      {"open_directory", [&](auto& ec) { return fs.open_directory(p, ec)->finished(); }},
      {"space", [&](auto& ec) { return !fs.space(p, ec).valid; }},
      {"resize", [&](auto& ec) { return !fs.resize(p, 1, ec); }},
      {"temp_directory_path", [&](auto& ec) { return fs.temp_directory_path(ec).empty(); }},
      {"getcwd", [&](auto& ec) { return fs.getcwd(ec).empty(); }},
      {"chdir", [&](auto& ec) { return !fs.chdir(p, ec); }},
      {"absolute_path", [&](auto& ec) { return fs.absolute_path(p, ec).empty(); }},
      {"mkdir", [&](auto& ec) { return !fs.mkdir(p, ec); }},
      {"rmdir", [&](auto& ec) { return !fs.rmdir(p, ec); }},
      {"rename", [&](auto& ec) { return !fs.rename(p, p, ec); }},
      {"symlink", [&](auto& ec) { return !fs.symlink(p, p, ec); }},
      {"set_executable", [&](auto& ec) { return !fs.set_executable(p, true, ec); }},
      {"last_write_time", [&](auto& ec) { return fs.last_write_time(p, ec) == file_time(); }},
      {"open_file", [&](auto& ec) { return !fs.open_file(p, "rb", ec).is_open(); }},
      {"file_size of a handle", [&](auto& ec) { return fs.file_size(handle, ec) == noSize; }},
      {"close_file", [&](auto& ec) { return !fs.close_file(handle, ec); }},
      {"read_file", [&](auto& ec) { return !fs.read_file(handle, buffer, 1, ec); }},
      {"write_file", [&](auto& ec) { return !fs.write_file(handle, "x", 1, ec); }},
      {"read_regular_file", [&](auto& ec) { return !fs.read_regular_file(p, 1, buffer, ec); }},
      {"set_file_pointer", [&](auto& ec) { return !fs.set_file_pointer(handle, 0, ec); }},
      {"remove_impl", [&](auto& ec) { return !fs.remove_impl(p, ec); }},
      {"copy_file (through open_file)", [&](auto& ec) { return !fs.copy_file(p, p, false, ec); }},
      {"remove (through symlink_status)", [&](auto& ec) { return !fs.remove(p, ec); }},
      {"recursive_mkdir (through status)", [&](auto& ec) { return !fs.recursive_mkdir(p, ec); }},
      {"canonical (through getcwd)", [&](auto& ec) { return fs.canonical(p, ec).empty(); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_TRUE(c.failsWithItsFailureValue(ec));
    EXPECT_EQ(ec, err(ENOTSUP));
  }
}

TEST_F(BaseFilesystemTest, RemoveAndRecursiveRemove) {
  makeDir("tree");
  makeDir("tree/a");
  makeDir("tree/a/b");
  makeFile("tree/a/b/f", "x");
  makeFile("tree/top");
  makeDir("kept");
  makeFile("kept/precious");
  makeLink("tree/a/to_kept", native("kept"));
  makeLink("dir_link", "kept");
  makeFile("file");

  struct Case {
    std::string name;
    bool recursive;
    bool ok;
    std::error_code error;
    bool presentAfter;
  };
  Case const cases[] = {
      {"missing", false, true, {}, false},          {"missing", true, true, {}, false},
      {"file/below", true, true, {}, false},        {"file", false, true, {}, false},
      {"dir_link", true, true, {}, false},  // only the link goes
      {"kept", false, false, err(ENOTEMPTY), true}, {"tree", true, true, {}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name + (c.recursive ? " recursively" : ""));
    std::error_code ec = dirty();
    bool const ok = c.recursive ? fs.recursive_remove(at(c.name), ec) : fs.remove(at(c.name), ec);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(ec, c.error);
    EXPECT_EQ(present(c.name), c.presentAfter);
  }
  EXPECT_TRUE(present("kept/precious")) << "links inside the tree are removed, not followed";
}

// Fails to remove any entry named "stuck", as a file system would for an entry it protects.
class stubborn_filesystem : public posix_filesystem {
 public:
  // recursive_remove is inherited, so its virtual calls to remove_impl land here.
  bool remove_impl(path const& p, std::error_code& ec) const override {
    if (p.filename() == "stuck") {
      ec = err(EPERM);
      return false;
    }
    return posix_filesystem::remove_impl(p, ec);
  }
};

// The refusal comes from the deepest entry. Its EPERM must reach the caller as it is: going on to
// remove tree/sub would fail with ENOTEMPTY and hide the real cause.
TEST_F(BaseFilesystemTest, RecursiveRemoveStopsAtTheFirstChildThatStays) {
  makeDir("tree");
  makeDir("tree/sub");
  makeFile("tree/sub/stuck");
  stubborn_filesystem const stubborn;
  std::error_code ec;
  EXPECT_FALSE(stubborn.recursive_remove(at("tree"), ec));
  EXPECT_EQ(ec, err(EPERM));
  EXPECT_TRUE(present("tree/sub/stuck"));
  EXPECT_TRUE(present("tree/sub"));
  EXPECT_TRUE(present("tree"));
}

TEST_F(BaseFilesystemTest, RecursiveMkdir) {
  testing_fs::CurrentDirectoryGuard guard;
  makeFile("file");
  makeDir("real");
  makeLink("link", "real");
  struct Case {
    std::string name;  // relative names are taken below the current directory, the temporary folder
    bool ok;
    std::error_code error;
    std::string created;  // checked to be a directory afterwards
  };
  Case const cases[] = {
      {"a/b/c", true, {}, "a/b/c"},          {"a/b", true, {}, "a/b"},
      {"x/./y/../z", true, {}, "x/z"},       {"link/in/link", true, {}, "real/in/link"},
      {"file/b/c", false, err(ENOTDIR), ""}, {"file", false, err(ENOTDIR), ""},
  };
  std::error_code ec;
  ASSERT_TRUE(fs.chdir(at(""), ec));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ec = dirty();
    EXPECT_EQ(fs.recursive_mkdir(path::fromUnixyPath(c.name), ec), c.ok);
    EXPECT_EQ(ec, c.error);
    if (!c.created.empty()) {
      EXPECT_EQ(fs.status(at(c.created), ec).type, file_type::directory);
    }
  }
  EXPECT_FALSE(present("x/y"));
  ec = dirty();
  EXPECT_TRUE(fs.recursive_mkdir(at("abs/olute"), ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(present("abs/olute"));
}

TEST_F(BaseFilesystemTest, CopyFileReplacesTheTargetThroughATemporarySibling) {
  std::string content(100000, '\0');
  // The fixed seed gives the same bytes in each run, and random bytes expose a copy that treats
  // the data as text.
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  makeFile("source", content);
  makeFile("target", "old");
  std::error_code ec = dirty();
  // The third argument asks for an executable result. Source and old target both have mode 0644,
  // so the execute bits checked below can only come from the copy.
  EXPECT_TRUE(fs.copy_file(at("source"), at("target"), true, ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(testing_support::readFile(native("target")), content);
  EXPECT_EQ(modeOf("target") & 0111, 0111u);
  EXPECT_FALSE(present("target.tmp"));

  EXPECT_TRUE(fs.copy_file(at("source"), at("plain"), false, ec));
  EXPECT_EQ(modeOf("plain") & 0111, 0u);
  makeFile("empty");
  EXPECT_TRUE(fs.copy_file(at("empty"), at("target"), false, ec));
  EXPECT_EQ(testing_support::readFile(native("target")), "");
}

TEST_F(BaseFilesystemTest, CopyFileNeverWritesThroughAnEntryInTheTemporarysPlace) {
  // A link where the temporary goes (left by an earlier release, say) must not lead the write
  // out of the folder; a stale temporary file is replaced.
  makeDir("outside");
  makeFile("outside/victim", "untouched");
  makeFile("source", "new content");
  // Opening this link for writing would change outside/victim, so the copy has to get rid of the
  // link itself before it writes its temporary.
  makeLink("target.tmp", native("outside/victim"));
  std::error_code ec = dirty();
  EXPECT_TRUE(fs.copy_file(at("source"), at("target"), false, ec));
  EXPECT_FALSE(ec);
  EXPECT_EQ(testing_support::readFile(native("outside/victim")), "untouched");
  EXPECT_EQ(testing_support::readFile(native("target")), "new content");
  EXPECT_FALSE(present("target.tmp"));

  // 37 old bytes against 11 new ones: writing without truncating would leave 26 bytes of old text
  // at the end.
  makeFile("second.tmp", "stale and longer than the new content");
  EXPECT_TRUE(fs.copy_file(at("source"), at("second"), false, ec));
  EXPECT_EQ(testing_support::readFile(native("second")), "new content");
  EXPECT_FALSE(present("second.tmp"));
}

TEST_F(BaseFilesystemTest, FailedCopyLeavesTheTargetAndNoTemporary) {
  makeFile("source", "data");
  makeFile("target", "old");
  makeDir("dir");
  makeDir("busy");
  makeFile("busy/x");
  struct Case {
    std::string name;
    std::string from;
    std::string to;
    std::error_code error;
  };
  // The rows fail at different points. The temporary lies next to the target, so for
  // nowhere/target it can't even be created. For busy the data is already in busy.tmp when
  // renaming a file onto a directory fails with EISDIR, so there the temporary has to be deleted
  // again.
  Case const cases[] = {
      {"missing source", "missing", "target", err(ENOENT)},
      {"unreadable source", "dir", "target", err(EIO)},
      {"target directory not there", "source", "nowhere/target", err(ENOENT)},
      {"rename onto a full directory", "source", "busy", err(EISDIR)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    EXPECT_FALSE(fs.copy_file(at(c.from), at(c.to), false, ec));
    EXPECT_EQ(ec, c.error);
    EXPECT_FALSE(present(c.to + ".tmp"));
  }
  EXPECT_EQ(testing_support::readFile(native("target")), "old");
  EXPECT_TRUE(present("busy/x"));
}

// The walk goes up over two missing names to dir, whose answer counts. A link loop is an error: if
// ELOOP were treated as a missing name, the walk would reach the writable temporary folder and
// return true.
TEST_F(BaseFilesystemTest, RecursiveIsWritableAsksTheNearestExistingAncestor) {
  makeDir("dir");
  std::error_code ec = dirty();
  EXPECT_TRUE(fs.recursive_is_writable(at("dir/missing/deeper"), ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs.recursive_is_writable(at("dir"), ec));
  makeLink("loop1", "loop2");
  makeLink("loop2", "loop1");
  EXPECT_FALSE(fs.recursive_is_writable(at("loop1/x"), ec));
  EXPECT_EQ(ec, err(ELOOP));
}

TEST_F(BaseFilesystemTest, AbsolutePathWithABase) {
  makeDir("base");
  std::error_code ec = dirty();
  path const rooted = path({"a"}, "D");
  // A rooted path comes back unchanged and the base plays no part, so a missing base is no error
  // here.
  EXPECT_EQ(fs.absolute_path(rooted, at("missing"), ec), rooted);
  EXPECT_FALSE(ec);
  // The base must exist and has its links resolved, while x/y below it need not exist.
  EXPECT_EQ(fs.absolute_path(path::fromUnixyPath("x/y"), at("base"), ec), resolvedTmp() / "base/x/y");
  EXPECT_FALSE(ec);
  EXPECT_TRUE(fs.absolute_path(path::fromUnixyPath("x"), at("missing"), ec).empty());
  EXPECT_EQ(ec, err(ENOENT));
}

// Links in this tree lead to real directly, in two steps through l2, or by an absolute target;
// loop1, loop2 and self can't be resolved at all.
class LinkTreeTest : public BaseFilesystemTest {
 protected:
  void SetUp() override {
    makeDir("real");
    makeDir("real/dir");
    makeFile("real/dir/file");
    makeLink("l1", "real");
    makeLink("l2", "l1");
    // Seen from real/dir, ../.. is the temporary folder and l2/dir is real/dir again, so up leads
    // back to the folder it lies in and can be repeated in a path.
    makeLink("real/dir/up", "../../l2/dir");  // relative target with ".."
    makeLink("abs", native("l2"));
    makeLink("loop1", "loop2");
    makeLink("loop2", "loop1");
    makeLink("self", "self");
  }
};

TEST_F(LinkTreeTest, Canonical) {
  testing_fs::CurrentDirectoryGuard guard;
  std::error_code ec;
  ASSERT_TRUE(fs.chdir(at(""), ec));
  path const real = resolvedTmp() / "real";
  struct Case {
    path input;
    path expected;
    std::error_code error;
  };
  // Expected results start at resolvedTmp() because the temporary folder may itself be reached
  // through links. up/up/up/file passes real/dir three more times and then ends, unlike loop1. The
  // path "." parses to the empty path and stands for the current directory.
  Case const cases[] = {
      {at("l2/dir/file"), real / "dir/file", {}},
      {at("l2/dir/../dir/./file"), real / "dir/file", {}},
      {at("real/dir/up/up/up/file"), real / "dir/file", {}},
      {at("abs/dir"), real / "dir", {}},
      {path::fromUnixyPath("l2/dir"), real / "dir", {}},
      {path::fromUnixyPath("."), resolvedTmp(), {}},
      {at("l2/missing"), path(), err(ENOENT)},
      {at("real/dir/file/x"), path(), err(ENOENT)},
      {at("loop1"), path(), err(ELOOP)},
      {at("self/x"), path(), err(ELOOP)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input.toUnixyPath());
    ec = dirty();
    EXPECT_EQ(fs.canonical(c.input, ec), c.expected);
    EXPECT_EQ(ec, c.error);
  }
}

// The kernel follows at most 40 links in one lookup; so does canonical, without looping forever.
TEST_F(LinkTreeTest, CanonicalFollowsAChainOfFortyLinks) {
  makeFile("end");
  makeLink("chain0", "end");
  // chain39 leads down to chain0 and from there to end, which makes 40 links; chain40 below adds
  // the 41st.
  for (int i = 1; i < 40; ++i) makeLink("chain" + std::to_string(i), "chain" + std::to_string(i - 1));
  std::error_code ec = dirty();
  EXPECT_EQ(fs.canonical(at("chain39"), ec), resolvedTmp() / "end");
  EXPECT_FALSE(ec);
  makeLink("chain40", "chain39");
  EXPECT_TRUE(fs.canonical(at("chain40"), ec).empty());
  EXPECT_EQ(ec, err(ELOOP));
}

TEST_F(LinkTreeTest, WeaklyCanonical) {
  path const real = resolvedTmp() / "real";
  struct Case {
    path input;
    std::string expected;  // Unixy text; "" is the empty path
  };
  // The existing part is resolved on disk and the rest is normalized as text: l2/missing/../../z
  // becomes real/missing/../../z, the two names cancel, and z in the temporary folder is left. A
  // link loop gives the empty path.
  Case const cases[] = {
      {at("l2/dir"), (real / "dir").toUnixyPath()},
      {at("l2/missing/x"), (real / "missing/x").toUnixyPath()},
      {at("l2/missing/../y"), (real / "y").toUnixyPath()},
      {at("l2/missing/../../z"), (resolvedTmp() / "z").toUnixyPath()},
      {path::fromUnixyPath("missing-rel/../a/./b"), "a/b"},
      {path({}, "/"), "/"},
      {at("loop1/x"), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input.toUnixyPath());
    std::error_code ec = dirty();
    path const result = fs.weakly_canonical(c.input, ec);
    // An empty path prints as ".", not as "", so for those rows this comparison is made to pass
    // and the check on result.empty() decides.
    EXPECT_EQ(c.expected.empty() ? std::string() : result.toUnixyPath(), c.expected);
    if (c.expected.empty()) {
      EXPECT_TRUE(result.empty());
    }
    EXPECT_EQ(ec, dirty()) << "the error code is neither read nor written";
  }
}

TEST_F(LinkTreeTest, Relative) {
  struct Case {
    path input;
    path base;
    std::string expected;  // Unixy text
    std::error_code error;
  };
  // Links are resolved on both sides first. From a/d, one ".." leaves d and b/c follows. The base
  // l1/dir/deeper becomes real/dir/deeper, although deeper does not exist, so real is two levels
  // up.
  Case const cases[] = {
      {at("a/b/c"), at("a/d"), "../b/c", {}},
      {at("a"), at("a"), ".", {}},
      {at("l2/dir/file"), at("real"), "dir/file", {}},
      {at("real"), at("l1/dir/deeper"), "../..", {}},
      {path({"stonewick-absent"}, "D"), at(""), "/stonewick-absent", err(ENOENT)},
      {at("loop1/x"), at(""), (at("loop1/x")).toUnixyPath(), err(ELOOP)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input.toUnixyPath() + " from " + c.base.toUnixyPath());
    std::error_code ec = dirty();
    path const result = fs.relative(c.input, c.base, ec);
    EXPECT_EQ(result.toUnixyPath(), c.expected);
    EXPECT_EQ(ec, c.error);
    // The path itself is compared because the Unixy text hides the root's name: D and / both print
    // as a leading slash.
    if (c.error) {
      EXPECT_EQ(result, c.input) << "a failure returns the path unchanged";
    }
  }
  std::error_code ec;
  EXPECT_TRUE(fs.relative(at("a"), at("a"), ec).empty());
}

TEST_F(LinkTreeTest, IsInSubtree) {
  struct Case {
    path base;
    path candidate;
    bool inside;
    std::error_code error;
  };
  // Whole components are compared, so a/bc is not inside a/b although the text begins the same,
  // and a path is inside itself. real/dir/../x becomes real/x and falls outside. In the row rooted
  // at D the Unixy texts would match, but the roots differ, which gives false without an error.
  Case const cases[] = {
      {at("a"), at("a/b"), true, {}},
      {at("a/b"), at("a"), false, {}},
      {at("a"), at("a"), true, {}},
      {at("a/b"), at("a/bc"), false, {}},
      {at("real"), at("l2/dir/file"), true, {}},
      {at("l1"), at("real/dir/up/x"), true, {}},
      {at("real/dir"), at("real/dir/../x"), false, {}},
      {path({"stonewick-absent"}, "D"), path::fromUnixyPath("/stonewick-absent/b"), false, {}},
      {at("loop1/x"), at("loop1/x/y"), false, err(ELOOP)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.candidate.toUnixyPath() + " in " + c.base.toUnixyPath());
    std::error_code ec = dirty();
    EXPECT_EQ(fs.is_in_subtree(c.base, c.candidate, ec), c.inside);
    EXPECT_EQ(ec, c.error);
  }
}

}  // namespace
}  // namespace orvane::filesystem
