/*
 * Holds the facts about components that can be checked before publishing: which names are known,
 * and which entries a release folder has to contain on a given platform. missingEntries compares
 * the table kRules with a scanned folder and returns phrases fit for a message. otherCaseSpellings
 * stands apart from the table and lists the ways a channel name can be written in other letter
 * case.
 */
#include "tools/publish/component_rules.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace publish {
namespace {

// An entry a component's release must hold, as a path below the release folder.
struct Required {
  char const* key;
  enum class Kind { ExecutableFile, File, Folder } kind;
  char const* what;
};

// Applies when both the component and the manifest file name match. A component can have several
// rules, one for each platform.
struct Rule {
  char const* component;
  char const* manifestFileName;  // nullptr: every platform
  std::vector<Required> entries;
};

std::vector<Rule> const kRules = {
    {"launcher-core-v2", "linux.json", {{"liblauncher.so", Required::Kind::File, "the launcher core library"}}},
    {"launcher-core-v2", "mac-os.json", {{"launcher.bundle", Required::Kind::Folder, "the launcher core bundle"}}},
    {"launcher-bootstrap",
     nullptr,
     {{"Contents/MacOS/launcher-bootstrap", Required::Kind::ExecutableFile, "the bootstrap"},
      {"Contents/Stonewick Updater.app/Contents/MacOS/nativeUpdater", Required::Kind::ExecutableFile, "the updater"}}},
};

// A wider list than kRules: a component such as "jre-x64" is known but has no required entries.
char const* const kKnownComponents[] = {"launcher-bootstrap", "launcher-core-v2", "launcher-core",
                                        "launcher-java",      "jre-x64",          "jre-x86"};

std::string describe(Required const& entry) {
  switch (entry.kind) {
    case Required::Kind::ExecutableFile:
      return std::string(entry.key) + " (" + entry.what + ", an executable file)";
    case Required::Kind::File:
      return std::string(entry.key) + " (" + entry.what + ", a file)";
    case Required::Kind::Folder:
      return std::string(entry.key) + " (" + entry.what + ", a folder)";
  }
  return entry.key;
}

}  // namespace

bool isKnownComponent(std::string const& component) {
  return std::find(std::begin(kKnownComponents), std::end(kKnownComponents), component) != std::end(kKnownComponents);
}

std::vector<std::string> missingEntries(std::string const& component, std::string const& manifestFileName,
                                        FolderContents const& contents) {
  std::vector<std::string> missing;
  for (Rule const& rule : kRules) {
    // The null test has to come first, since comparing a null pointer with a std::string is
    // undefined. Without a matching rule the result is empty, meaning nothing is missing.
    if (rule.component != component || (rule.manifestFileName && rule.manifestFileName != manifestFileName)) continue;
    for (Required const& entry : rule.entries) {
      bool present = false;
      if (entry.kind == Required::Kind::Folder) {
        present = std::find(contents.directories.begin(), contents.directories.end(), entry.key) !=
                  contents.directories.end();
      } else {
        for (ScannedFile const& file : contents.files) {
          // An executable entry needs the file and its executable mark, so a file that is present
          // without the mark is reported as missing.
          if (file.key == entry.key) present = entry.kind == Required::Kind::File || file.executable;
        }
      }
      if (!present) missing.push_back("it has no " + describe(entry));
    }
  }
  return missing;
}

std::vector<std::string> otherCaseSpellings(std::string const& channel) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < channel.size(); ++i) {
    // The cast matters because std::isalpha is undefined for negative char values.
    if (std::isalpha(static_cast<unsigned char>(channel[i]))) letters.push_back(i);
  }
  std::set<std::string> spellings;
  if (letters.size() <= kMaximumCaseLetters) {
    // Each bit of the mask sets the case of one letter. For "aB" the masks 0 to 3 give "ab", "Ab",
    // "aB" and "AB". The work doubles with each letter, hence the limit above.
    for (std::size_t mask = 0; mask < (std::size_t{1} << letters.size()); ++mask) {
      std::string spelling = channel;
      for (std::size_t bit = 0; bit < letters.size(); ++bit) {
        auto const c = static_cast<unsigned char>(spelling[letters[bit]]);
        spelling[letters[bit]] = static_cast<char>((mask >> bit) & 1 ? std::toupper(c) : std::tolower(c));
      }
      spellings.insert(spelling);
    }
  } else {
    // Beyond the limit only the all-lower and all-upper spellings are returned.
    std::string lower = channel;
    std::string upper = channel;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    spellings = {lower, upper};
  }
  // The channel's own spelling is not another one, so "aB" leaves three results and a name without
  // letters leaves none.
  spellings.erase(channel);
  return {spellings.begin(), spellings.end()};
}

}  // namespace publish
