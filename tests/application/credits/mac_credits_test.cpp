// update_licenses_mac.cmake run over a Homebrew prefix built here: real Mach-O libraries
// (clang and ld64.lld for x86_64 macOS) whose load commands name each other, system libraries
// and frameworks, read back with llvm-otool, as otool reads them on a Mac.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/credits/credits.h"
#include "common/platform/run_process.h"
#include "reflection/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// The folders above the file are made first, so a caller can name a path deep inside a keg that
// does not exist yet. The path must have a folder part.
void write(std::string const& file, std::string const& content) {
  fs::create_directories(fs::path(file).parent_path());
  writeFile(file, content);
}

// A stub of the SDK for a system library, as Xcode ships them.
void writeStub(std::string const& file, std::string const& installName, std::string const& version) {
  // The linker reads such a text stub in place of the library and puts its install name and
  // current version into the load command of whatever is linked against it. For libz.tbd these are
  // /usr/lib/libz.1.dylib and 1.2.12, which is what the zlib credit is later expected to show.
  write(file,
        "--- !tapi-tbd\ntbd-version:     4\ntargets:         [ x86_64-macos, arm64-macos ]\n"
        "install-name:    '" +
            installName + "'\ncurrent-version: " + version +
            "\ncompatibility-version: 1\nexports:\n  - targets:         [ x86_64-macos, arm64-macos ]\n"
            "    symbols:         [ _exported_by_stub ]\n...\n");
}

// Compiles one small object once and links every library from it. The libraries therefore differ
// in install name, version and load commands alone, and as the object calls nothing, no link has a
// symbol to look up in the libraries it loads.
struct Toolchain {
  TempDir scratch;
  std::string object;

  // The check here is an EXPECT because a fatal assertion returns from its function, which
  // GoogleTest does not support in a constructor. After a failed compilation the links in dylib()
  // report their own failures.
  Toolchain() {
    write(scratch / "f.c", "int f(void) { return 1; }\n");
    object = scratch / "f.o";
    // With -c nothing is linked, so neither an SDK nor a macOS host is needed. The target has to
    // agree with the -arch and -platform_version that dylib() gives the linker.
    auto const compiled = platform_test::runProcess(
        STONEWICK_TEST_CLANG, {"-target", "x86_64-apple-macos11", "-c", scratch / "f.c", "-o", object}, scratch);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  }

  // Links the Mach-O library `file` with the install name `installName`, loading `loads`
  // (libraries or stubs) in that order.
  void dylib(std::string const& file, std::string const& installName, std::vector<std::string> const& loads,
             std::string const& version = "1.0.0") {
    // The linker creates the output file but not the folders above it.
    fs::create_directories(fs::path(file).parent_path());
    // -platform_version takes three values: the platform, the oldest system version and the SDK
    // version. -current_version goes into the library itself and is independent of the version in
    // the keg's folder name.
    std::vector<std::string> args = {"-dylib", "-arch",         "x86_64",    "-platform_version", "macos", "11.0",
                                     "11.0",   "-install_name", installName, "-current_version",  version, object};
    // Each load is given by the path of a file that exists, but the load command records the
    // install name found in that file. Linking libssl against
    // Cellar/openssl@3/3.2.0_1/lib/libcrypto.3.dylib thus records the opt/ path of libcrypto.
    args.insert(args.end(), loads.begin(), loads.end());
    args.insert(args.end(), {"-o", file});
    auto const linked = platform_test::runProcess(STONEWICK_TEST_LD64, args, scratch);
    // A failed link ends this method alone. The caller goes on, with the failure already recorded
    // against the test.
    ASSERT_EQ(linked.exitCode, 0) << file << ": " << linked.err;
  }
};

// A Homebrew prefix: kegs in Cellar/, their opt/ links, headers linked into include/, and the
// SDK's stubs of the system libraries.
class FakeHomebrew {
 public:
  // The order matters: the linker opens every library it is told to load, so the stubs come first,
  // then libcrypto before libssl, and libssl, libnghttp2 and libfancy before libcurl.
  FakeHomebrew() {
    writeStub(sdk("libz.tbd"), "/usr/lib/libz.1.dylib", "1.2.12");
    writeStub(sdk("libSystem.tbd"), "/usr/lib/libSystem.B.dylib", "1336.0.0");
    writeStub(sdk("libc++.tbd"), "/usr/lib/libc++.1.dylib", "1500.65.0");
    writeStub(sdk("CoreFoundation.tbd"),
              "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation", "2048.0.0");

    // This keg gets no homepage, so the address expected in the OpenSSL credit cannot come from
    // the keg. The folder name 3.2.0_1 has to be credited as 3.2.0.
    keg("openssl@3", "3.2.0_1", {{"LICENSE.txt", "Copyright 1998-2023 The OpenSSL Project Authors\n"}});
    tools.dylib(cellar("openssl@3", "3.2.0_1", "lib/libcrypto.3.dylib"), opt("openssl@3", "lib/libcrypto.3.dylib"),
                {sdk("libSystem.tbd")});
    // libcurl below loads libssl but not libcrypto, so the generator can reach libcrypto only by
    // following what libssl loads.
    tools.dylib(cellar("openssl@3", "3.2.0_1", "lib/libssl.3.dylib"), opt("openssl@3", "lib/libssl.3.dylib"),
                {cellar("openssl@3", "3.2.0_1", "lib/libcrypto.3.dylib"), sdk("libSystem.tbd")});
    // A keg without a licence file: the generator must warn, carry on and put a sentence saying so
    // where the licence text would be.
    keg("libnghttp2", "1.58.0", {}, "https://nghttp2.org/");
    tools.dylib(cellar("libnghttp2", "1.58.0", "lib/libnghttp2.14.dylib"), opt("libnghttp2", "lib/libnghttp2.14.dylib"),
                {});
    // Two licence files, which the credit has to join under their file names. One text holds a
    // semicolon, the character at which CMake splits lists, so a text handled as a list would not
    // come out whole.
    keg("libfancy", "2.0", {{"COPYING", "Copyright fancy authors: GPL\n"}, {"LICENSE-MIT", "MIT licence; text\n"}},
        "https://fancy.example/");
    tools.dylib(cellar("libfancy", "2.0", "lib/libfancy.dylib"), opt("libfancy", "lib/libfancy.dylib"), {});
    // The homepage here lacks the closing slash that the expected libcurl credit has.
    keg("curl", "8.5.0", {{"COPYING", "COPYRIGHT AND PERMISSION NOTICE; Copyright (c) Daniel Stenberg\n"}},
        "https://curl.se");
    // The library's own current version is 12.0.0 while its keg says 8.5.0. The credit is expected
    // to show 8.5.0, so a generator taking the version from the binary would fail the test.
    tools.dylib(
        cellar("curl", "8.5.0", "lib/libcurl.4.dylib"), opt("curl", "lib/libcurl.4.dylib"),
        {cellar("openssl@3", "3.2.0_1", "lib/libssl.3.dylib"),
         cellar("libnghttp2", "1.58.0", "lib/libnghttp2.14.dylib"), cellar("libfancy", "2.0", "lib/libfancy.dylib"),
         sdk("libz.tbd"), sdk("CoreFoundation.tbd"), sdk("libSystem.tbd")},
        "12.0.0");
    // settings() names this link, so the generator passes two links on its way to the file:
    // opt/curl to Cellar/curl/8.5.0, then libcurl.dylib to libcurl.4.dylib.
    fs::create_symlink("libcurl.4.dylib", cellar("curl", "8.5.0", "lib/libcurl.dylib"));
    keg("jsoncpp", "1.9.5", {{"LICENSE", "Copyright (c) 2007-2010 Baptiste Lepilleur\n"}});
    tools.dylib(cellar("jsoncpp", "1.9.5", "lib/libjsoncpp.25.dylib"), opt("jsoncpp", "lib/libjsoncpp.25.dylib"),
                {sdk("libc++.tbd"), sdk("libSystem.tbd")});
    keg("libsodium", "1.0.19", {{"LICENSE", "ISC License\nCopyright (c) 2013-2023 Frank Denis\n"}});
    tools.dylib(cellar("libsodium", "1.0.19", "lib/libsodium.26.dylib"), opt("libsodium", "lib/libsodium.26.dylib"),
                {sdk("libSystem.tbd")});
    // A keg without a library. It is found through a header, and as include/date is a link into
    // Cellar/, the header's path has to be resolved before it shows formula and version.
    keg("howard-hinnant-date", "3.0.1",
        {{"LICENSE.txt", "The MIT License (MIT)\nCopyright (c) 2015 Howard Hinnant\n"}});
    write(cellar("howard-hinnant-date", "3.0.1", "include/date/date.h"), "#pragma once\n");
    // The folder must exist before the links are made in it. Their targets are relative to it, so
    // ../Cellar leads to homebrew/Cellar.
    fs::create_directories(root / "homebrew/include");
    fs::create_directory_symlink("../Cellar/howard-hinnant-date/3.0.1/include/date", root / "homebrew/include/date");
    keg("utf8cpp", "4.0.5", {{"LICENSE", "Boost Software License; the copyright notices\n"}});
    write(cellar("utf8cpp", "4.0.5", "include/utf8cpp/utf8.h"), "#pragma once\n");
    fs::create_directory_symlink("../Cellar/utf8cpp/4.0.5/include/utf8cpp", root / "homebrew/include/utf8cpp");

    // The full version text reads "9.22 beta", but the credit is expected to say 9.22.
    write(root / "lzma/C/7zVersion.h",
          "#define MY_VER_MAJOR 9\n#define MY_VER_MINOR 22\n#define MY_VERSION \"9.22 beta\"\n");
    write(root / "lzma/debian/copyright", "LZMA SDK is placed in the public domain.\n");
  }

  std::string sdk(std::string const& stub) const { return root / ("sdk/usr/lib/" + stub); }
  // The real place of a keg's file, with the version in the path. opt() gives the same file
  // through the version-free link, the form used for install names, so a load command alone does
  // not tell the keg's version.
  std::string cellar(std::string const& formula, std::string const& version, std::string const& file) const {
    return root / ("homebrew/Cellar/" + formula + "/" + version + "/" + file);
  }
  std::string opt(std::string const& formula, std::string const& file) const {
    return root / ("homebrew/opt/" + formula + "/" + file);
  }

  // The generator's settings for this prefix.
  std::vector<std::string> settings() const {
    // The / binds tighter than the +, so each path is put together before it is appended to its -D
    // text.
    return {"-DCURL_LIBRARY=" + opt("curl", "lib/libcurl.dylib"),
            "-DJSONCPP_LIBRARY=" + opt("jsoncpp", "lib/libjsoncpp.25.dylib"),
            "-DSODIUM_LIBRARY=" + opt("libsodium", "lib/libsodium.26.dylib"),
            "-DDATE_HEADER=" + root / "homebrew/include/date/date.h",
            "-DUTFCPP_HEADER=" + root / "homebrew/include/utf8cpp/utf8.h",
            "-DLZMA_SDK_DIR=" + root / "lzma/C",
            "-DLZMA_SDK_LICENSE=" + root / "lzma/debian/copyright"};
  }

  // Runs the generator with `settings` (later ones win) into out/.
  platform_test::ProcessResult generate(std::vector<std::string> const& settings) const {
    std::vector<std::string> args = {"-DOUTPUT_DIR=" + root / "out", "-DOTOOL=" STONEWICK_TEST_OTOOL};
    args.insert(args.end(), settings.begin(), settings.end());
    // CMake wants the -D definitions before -P, so the script comes last, after the caller's
    // settings.
    args.insert(args.end(), {"-P", STONEWICK_SOURCE_DIR "/application/credits/update_licenses_mac.cmake"});
    fs::create_directories(root / "out");
    return platform_test::runProcess(STONEWICK_TEST_CMAKE, args, scratch);
  }

  TempDir root;
  TempDir scratch;
  Toolchain tools;

 private:
  // Call it once per formula: a second call would find the opt/ link already there and throw.
  void keg(std::string const& formula, std::string const& version,
           std::vector<std::pair<std::string, std::string>> const& files, std::string const& homepage = "") {
    for (auto const& [name, content] : files) write(cellar(formula, version, name), content);
    // Beside the licence files, what else Homebrew keeps there: not a licence.
    write(cellar(formula, version, "README.md"), "readme of " + formula + "\n");
    write(cellar(formula, version, "INSTALL_RECEIPT.json"), "{}\n");
    // Without a homepage no formula file is written. With one, the file also holds a url line, so
    // the homepage has to be picked by its keyword and not as the first address found.
    if (!homepage.empty()) {
      write(cellar(formula, version, ".brew/" + formula + ".rb"),
            "class Formula < Formula\n  desc \"a library\"\n  homepage \"" + homepage +
                "\"\n  url \"https://x/y.tgz\"\nend\n");
    }
    fs::create_directories(root / "homebrew/opt");
    // The target is relative to homebrew/opt, as in ../Cellar/curl/8.5.0.
    fs::create_directory_symlink("../Cellar/" + formula + "/" + version, root / ("homebrew/opt/" + formula));
  }
};

// Reads the file through the reflection types that the credits code declares, so a generated file
// that does not fit them fails here before any row is compared.
Credits parsed(std::string const& file) {
  registerLicenseTypes();
  reflection::json::ParseRootContext context("credits");
  Credits credits;
  reflection::json::fromString(credits, readFile(file), context);
  // The message is evaluated only when the expectation fails, that is when there is a first error
  // to read.
  EXPECT_FALSE(context.hasErrors()) << file << ": " << context.getErrors().begin()->second;
  return credits;
}

// Name, version and address must match exactly. The licence is searched for parts, as its text may
// hold more than the test names.
struct Row {
  char const* name;
  char const* version;
  char const* url;
  std::vector<std::string> licenseParts;  // each must be in the licence text
};

void expectCredits(Credits const& credits, std::vector<Row> const& rows, std::string const& label) {
  std::string names;
  for (auto const& library : credits.libraries) names += " " + library.name + "@" + library.version;
  ASSERT_EQ(credits.libraries.size(), rows.size()) << label << ":" << names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(label + " row " + std::to_string(i) + " " + rows[i].name);
    LicenseInfo const& library = credits.libraries[i];
    EXPECT_EQ(library.name, rows[i].name);
    EXPECT_EQ(library.version, rows[i].version);
    EXPECT_EQ(library.url, rows[i].url);
    for (auto const& part : rows[i].licenseParts)
      EXPECT_NE(library.license.find(part), std::string::npos) << library.license;
  }
}

std::string const kNoLicenceFile = "macOS installs no licence or copyright file";

// CMake wraps long messages: the text without line ends and runs of blanks.
std::string flattened(std::string const& text) {
  // "holds no\n  licence file" becomes "holds no licence file". A line end is turned into a blank
  // before the test for a repeated blank, so the indentation after it is dropped as well.
  std::string result;
  for (char ch : text) {
    if (ch == '\n') ch = ' ';
    if (ch == ' ' && !result.empty() && result.back() == ' ') continue;
    result += ch;
  }
  return result;
}

TEST(MacCredits, HomebrewKegsAndSystemLibrariesAreCreditedFromWhereTheyCome) {
  FakeHomebrew brew;
  auto const run = brew.generate(brew.settings());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(flattened(run.err).find("libnghttp2/1.58.0 holds no licence file"), std::string::npos) << run.err;

  // No setting names an SDK stub, so 1.2.12 has to come from the load command that the linker
  // wrote into libcurl.
  Row const zlib = {
      "zlib", "1.2.12", "https://zlib.net/", {"Part of macOS: /usr/lib/libz.1.dylib, version 1.2.12", kNoLicenceFile}};
  Row const curl = {"libcurl", "8.5.0", "https://curl.se/", {"Daniel Stenberg"}};
  Credits const common = parsed(brew.root / "out/common_licenses.json");
  expectCredits(common,
                {{"libsodium", "1.0.19", "https://github.com/jedisct1/libsodium", {"Frank Denis"}},
                 {"Date", "3.0.1", "https://github.com/HowardHinnant/date", {"Howard Hinnant"}},
                 {"UTF8-CPP", "4.0.5", "https://github.com/nemtrif/utfcpp", {"Boost Software License"}},
                 zlib,
                 curl,
                 {"jsoncpp", "1.9.5", "https://github.com/open-source-parsers/jsoncpp", {"Baptiste Lepilleur"}},
                 {"lzma SDK", "9.22", "https://www.7-zip.org/sdk.html", {"public domain"}}},
                "common");
  // The revision of openssl@3's keg is not part of the version, its two libraries are one
  // credit; an unknown formula keeps its name and homepage and has every licence file; libc++,
  // libSystem and the framework are not credited.
  Credits const loaded = parsed(brew.root / "out/curl_licenses.json");
  expectCredits(loaded,
                {zlib,
                 curl,
                 {"OpenSSL", "3.2.0", "https://www.openssl.org/", {"OpenSSL Project Authors"}},
                 {"nghttp2", "1.58.0", "https://nghttp2.org/", {"keg holds no licence or copyright file"}},
                 {"libfancy",
                  "2.0",
                  "https://fancy.example/",
                  {"COPYING:\n\nCopyright fancy authors: GPL\n\n\nLICENSE-MIT:\n\nMIT licence; text\n"}}},
                "curl");
  for (auto const& library : loaded.libraries) EXPECT_EQ(library.license.find("readme of"), std::string::npos);

  // As the programs merge them: the common libraries, then what only libcurl's list adds.
  Credits merged;
  // Seven common credits and five from libcurl's list share zlib and libcurl, so 7 + 5 - 2 = 10
  // remain. The three new ones follow at indices 7 to 9 in the order of their list.
  mergeCredits(merged, readFile(brew.root / "out/common_licenses.json"));
  mergeCredits(merged, readFile(brew.root / "out/curl_licenses.json"));
  ASSERT_EQ(merged.libraries.size(), 10u);
  EXPECT_EQ(merged.libraries[7].name, "OpenSSL");
  EXPECT_EQ(merged.libraries[9].name, "libfancy");
}

TEST(MacCredits, TheSystemsLibcurlIsCreditedFromItsStub) {
  FakeHomebrew brew;
  writeStub(brew.sdk("libcurl.tbd"), "/usr/lib/libcurl.4.dylib", "7.0.0");
  std::vector<std::string> settings = brew.settings();
  // Comes after the working CURL_LIBRARY setting and therefore replaces it.
  settings.push_back("-DCURL_LIBRARY=" + brew.sdk("libcurl.tbd"));
  auto const run = brew.generate(settings);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // What the system's libcurl loads cannot be read: only the stub is there. No zlib is known.
  Row const curl = {
      "libcurl", "7.0.0", "https://curl.se/", {"Part of macOS: /usr/lib/libcurl.4.dylib", kNoLicenceFile}};
  expectCredits(parsed(brew.root / "out/curl_licenses.json"), {curl}, "curl");
  Credits const common = parsed(brew.root / "out/common_licenses.json");
  // The seven common credits of the Homebrew case less zlib, which moves libcurl from index 4 to
  // 3.
  ASSERT_EQ(common.libraries.size(), 6u);
  EXPECT_EQ(common.libraries[3].name, "libcurl");
}

TEST(MacCredits, LibrariesOfUnknownOriginStopTheBuild) {
  struct Case {
    char const* name;
    std::string setting;  // overrides one of the working settings
    std::string message;
  };
  // One prefix serves all the rows. The extra libraries lie beside the working ones and are used
  // by a row only when its setting names them.
  FakeHomebrew brew;
  std::string const elsewhere = brew.root / "elsewhere/libcurl.dylib";
  brew.tools.dylib(elsewhere, elsewhere, {});
  std::string const missing = brew.cellar("curl", "8.5.0", "lib/libmissing.dylib");
  // The file is there for the linker to open, but its install name points into a keg that does not
  // exist. What is linked against it therefore loads a missing library.
  brew.tools.dylib(missing, brew.opt("gone", "lib/libgone.dylib"), {});
  std::string const loadsMissing = brew.cellar("curl", "8.5.0", "lib/libloadsmissing.dylib");
  // It lies in curl's keg, so its own origin is accepted and the run has to fail over what it
  // loads.
  brew.tools.dylib(loadsMissing, loadsMissing, {missing});
  std::string const rpath = brew.cellar("curl", "8.5.0", "lib/librpath.dylib");
  std::string const loadsRpath = brew.cellar("curl", "8.5.0", "lib/libloadsrpath.dylib");
  brew.tools.dylib(rpath, "@rpath/librpath.dylib", {});
  brew.tools.dylib(loadsRpath, loadsRpath, {rpath});
  write(brew.root / "bad-lzma/7zVersion.h", "#define MY_VERSION \"?\"\n");
  write(brew.root / "loose/date/date.h", "#pragma once\n");

  Case const cases[] = {
      {"a library outside every keg", "-DCURL_LIBRARY=" + elsewhere, "is neither in a Homebrew keg nor part of macOS"},
      {"a header outside every keg", "-DDATE_HEADER=" + brew.root / "loose/date/date.h",
       "is neither in a Homebrew keg nor part of macOS"},
      {"a loaded library that is not there", "-DCURL_LIBRARY=" + loadsMissing, "libgone.dylib, which is missing"},
      {"a loaded library named through @rpath", "-DCURL_LIBRARY=" + loadsRpath, "@rpath/librpath.dylib, which this"},
      {"an LZMA SDK without a version", "-DLZMA_SDK_DIR=" + brew.root / "bad-lzma", "names no version"},
      {"no licence for the LZMA SDK", "-DLZMA_SDK_LICENSE=", "LZMA_SDK_LICENSE is not set"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a file written in an earlier row could be taken for this row's output.
    // generate() makes the folder again.
    fs::remove_all(brew.root / "out");
    std::vector<std::string> settings = brew.settings();
    settings.push_back(c.setting);
    auto const run = brew.generate(settings);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(flattened(run.err).find(c.message), std::string::npos) << run.err;
    // A refused library must not leave a credits file behind that a build could pick up.
    EXPECT_FALSE(fs::exists(brew.root / "out/common_licenses.json"));
  }
}

}  // namespace
