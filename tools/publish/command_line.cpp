/*
 * Turns an argument list into one run of a command and an exit status. The table kCommands drives
 * everything: runPublisher looks up the command there, parseOptions checks the arguments against
 * its option list and builds a map of strings, and the help texts are made from the same entries.
 * The command's function then converts the strings, calls the publishing or verifying code and
 * prints the result. Mistakes in the command line travel as UsageError back to runPublisher, while
 * failures of the work itself are printed by the command's function and returned as a status.
 */
#include "tools/publish/command_line.h"

#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include "tools/publish/online_verifier.h"
#include "tools/publish/progress.h"
#include "tools/publish/publisher.h"
#include "tools/publish/signing.h"
#include "tools/publish/verifier.h"

namespace publish {
namespace {

using Options = std::map<std::string, std::string>;

// One option of a command. `value` names its argument; nullptr for a flag, which takes none.
struct Option {
  char const* name;
  char const* value;
  char const* meaning;
  // parseOptions refuses a command line that lacks a required option, which is what lets the
  // command functions read it with options.at() and no further test.
  bool required = false;
};

// What a command may touch besides its options. It holds references and is built as a temporary in
// runPublisher, so it must not be kept after the command returns.
struct Output {
  orvane::filesystem::base_filesystem const& fs;
  std::ostream& out;
  std::ostream& err;
  bool terminal;
};

// One command: its options, its help and what runs it. A new command is one more entry of
// kCommands below; a new option one more line of its list.
struct Command {
  char const* name;
  char const* summary;
  std::vector<Option> options;
  char const* example;
  // Called with options that have passed parseOptions; the result becomes the exit status. It may
  // throw UsageError for values or combinations the table cannot rule out.
  int (*run)(Options const&, Output const&);
};

// Carries the text of a command-line mistake up to runPublisher, which adds the program name and
// the usage. It does not derive from std::exception, so a handler for that type would not catch
// it.
class UsageError {
 public:
  explicit UsageError(std::string message) : message(std::move(message)) {}
  std::string message;
};

template <class Number>
Number number(Options const& options, std::string const& name, Number low, Number high) {
  // at() throws std::out_of_range when the option is absent, so an optional number has to be
  // tested with count() first.
  std::string const& text = options.at(name);
  Number value{};
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "7x" stops before the end, and " 7" or "+7" does not
  // parse at all. A value too large for the type is reported through `error`, while "150" for a
  // range of 0 to 100 parses and then fails the comparison with `high`.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw UsageError("--" + name + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

std::string valueOr(Options const& options, std::string const& name, std::string const& fallback) {
  auto const found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

// The range is that of the type itself, so 4294967296 is already refused by from_chars as out of
// range, and "-1" because an unsigned number takes no minus sign.
std::uint32_t group(Options const& options) {
  return number<std::uint32_t>(options, "group", 0, std::numeric_limits<std::uint32_t>::max());
}

// Copies the options into ReleaseOptions, publishes, and words the summary. Optional settings that
// were not given keep the defaults of ReleaseOptions.
int release(Options const& options, Output const& io) {
  ReleaseOptions release;
  release.service = options.at("service");
  release.baseUrl = options.at("base-url");
  release.component = options.at("component");
  release.version = options.at("version");
  release.from = options.at("from");
  if (options.count("group")) release.group = group(options);
  if (options.count("progress")) release.progress = number<std::int32_t>(options, "progress", 0, 100);
  std::string const lzma = valueOr(options, "lzma", "auto");
  if (lzma == "auto")
    release.lzma = LzmaMode::Auto;
  else if (lzma == "always")
    release.lzma = LzmaMode::Always;
  else if (lzma == "never")
    release.lzma = LzmaMode::Never;
  else
    throw UsageError("--lzma is auto, always or never, not \"" + lzma + "\"");
  release.channel = valueOr(options, "channel", "");
  // The field's own value serves as the fallback, so leaving the option out keeps the built-in
  // address.
  release.manifestUrl = valueOr(options, "manifest-url", release.manifestUrl);
  release.signingKey = valueOr(options, "signing-key", "");
  release.force = options.count("force") > 0;

  std::unique_ptr<Progress> const progress = makeProgress(io.err, io.terminal);
  ReleaseSummary summary;
  std::string error;
  bool const published = publishRelease(io.fs, release, *progress, summary, error);
  // Warnings are printed before the result is looked at, so they also appear when publishing
  // failed.
  for (std::string const& warning : summary.warnings) io.err << "stonewick-publish: warning: " << warning << "\n";
  if (!published) {
    io.err << "stonewick-publish: " << error << "\n";
    return kExitFailed;
  }
  // Comes before the already-published case, since repaired blobs are reported even when the
  // release itself was there before.
  if (summary.blobsRepaired > 0)
    io.out << "replaced " << summary.blobsRepaired << (summary.blobsRepaired == 1 ? " stored blob" : " stored blobs")
           << " whose bytes did not match their name\n";
  if (summary.alreadyPublished) {
    // "nothing changed" is left out when blobs were repaired, because the store did change then.
    io.out << release.component << " " << release.version << " is already published with these contents in "
           << summary.productManifest << (summary.blobsRepaired > 0 ? "\n" : "; nothing changed\n");
    return kExitOk;
  }
  io.out << "published " << release.component << " " << release.version << " in " << summary.productManifest << "\n"
         << "release manifest " << summary.releaseManifestSha1 << " at " << summary.releaseManifestUrl << "\n"
         << summary.files << " files (" << summary.lzmaFiles << " also LZMA-compressed), " << summary.directories
         << " folders, " << summary.links << " links; " << summary.blobsAdded << " new blobs, "
         << readableSize(summary.bytesAdded) << "\n";
  return kExitOk;
}

// Who is offered the release now, by the rules of release selection.
void describeAudience(RolloutOptions const& rollout, RolloutSummary const& summary, std::ostream& out) {
  // The group decides which players a partial roll-out reaches. With group 5 and progress 30, a
  // player with experiment value 12 gets 5 XOR 12 = 9, and 9 % 100 is below 30, so the release is
  // offered; value 100 gives 5 XOR 100 = 97, which is not.
  out << rollout.component << " " << rollout.version << " is offered to " << rollout.progress
      << "% of the players with an experiment value (group " << summary.group << ")\n"
      << "  players with a \"clientToken\" or \"deviceId\" and no \"updateStrategy\": ";
  // A remainder of a division by 100 lies between 0 and 99, so it is never below 0 and always
  // below 100; these two ends are therefore put in words instead of as a formula.
  if (rollout.progress == 0)
    out << "none\n";
  else if (rollout.progress == 100)
    out << (summary.newest ? "all of them\n" : "all of them, unless a newer release is offered to them\n");
  else
    out << "those whose (" << summary.group << " XOR experiment value) % 100 is below " << rollout.progress
        << (summary.newest ? "\n" : ", unless a newer release is offered to them\n");
  out << "  players on \"stable_versions\": ";
  // Progress alone does not settle this: a release below 100% can still be the one these players
  // take when none has reached 100%, and one at 100% can lose to a newer one. The summary says
  // which case holds, and progress only picks the explanation.
  if (summary.stableTakes)
    out << (rollout.progress < 100 ? "all of them (no release is at 100%, so they take the oldest)\n"
                                   : "all of them\n");
  else
    out << (rollout.progress < 100 ? "not yet, only once it is at 100%\n" : "no, a newer release is at 100%\n");
  out << "  players on \"snapshots\": " << (summary.newest ? "all of them\n" : "no, a newer release is listed\n");
}

// Changes a release that is already published, then describes its audience from the options and
// the summary together. Nothing is described when the change fails.
int rollout(Options const& options, Output const& io) {
  RolloutOptions rollout;
  rollout.service = options.at("service");
  rollout.component = options.at("component");
  rollout.version = options.at("version");
  rollout.progress = number<std::int32_t>(options, "progress", 0, 100);
  // Set only when given, so that a roll-out step without --group leaves the release in its group
  // and the players already reached stay the same.
  if (options.count("group")) rollout.group = group(options);
  rollout.channel = valueOr(options, "channel", "");
  rollout.manifestUrl = valueOr(options, "manifest-url", rollout.manifestUrl);
  rollout.signingKey = valueOr(options, "signing-key", "");
  std::string error;
  RolloutSummary summary;
  if (!rolloutRelease(io.fs, rollout, summary, error)) {
    io.err << "stonewick-publish: " << error << "\n";
    return kExitFailed;
  }
  describeAudience(rollout, summary, io.out);
  return kExitOk;
}

// Only for a service folder that has signatures: which keys signed how many product manifests.
void printSignatureSummary(VerifyReport const& report, std::ostream& out) {
  // An empty map prints nothing, so a folder without signatures gets no line about keys.
  for (auto const& [key, count] : report.signingKeys)
    out << count << " of " << report.productManifests << " product manifests signed by key " << key << "\n";
}

// Shared by both kinds of verification. Problems come first, one per line, and the last line sums
// up, for example "1 product manifests, 2 releases, 40 blobs: 1 problem"; any problem makes the
// exit status kExitFailed.
int report(VerifyReport const& report, std::ostream& out) {
  for (std::string const& problem : report.problems) out << problem << "\n";
  printSignatureSummary(report, out);
  out << report.productManifests << " product manifests, " << report.releases << " releases, " << report.blobs
      << " blobs: ";
  if (report.ok()) {
    out << "all good\n";
    return kExitOk;
  }
  out << report.problems.size() << (report.problems.size() == 1 ? " problem\n" : " problems\n");
  return kExitFailed;
}

// Chooses between the folder on disk and the served documents. The two exclude each other, which
// the option table cannot express, so --service is not marked required there and the combinations
// are checked here.
int verify(Options const& options, Output const& io) {
  bool const online = options.count("online") > 0;
  if (!online) {
    // Options that would have no effect on a folder check are refused instead of being ignored.
    for (char const* onlineOnly : {"ca-file", "manifest-url", "channel"}) {
      if (options.count(onlineOnly)) throw UsageError(std::string("--") + onlineOnly + " goes with --online");
    }
    if (!options.count("service")) throw UsageError("verify needs --service (or --online)");
    return report(verifyService(io.fs, options.at("service")), io.out);
  }
  if (options.count("service")) throw UsageError("--online reads the served documents; it takes no --service");
  OnlineVerifyOptions check;
  check.manifestUrl = valueOr(options, "manifest-url", check.manifestUrl);
  check.channel = valueOr(options, "channel", "");
  check.caFile = valueOr(options, "ca-file", "");
  return report(verifyOnline(check), io.out);
}

// Only the path of the key file and the two streams are handed on; io.fs is not used, and the
// status of runKeygen is returned as it is.
int keygen(Options const& options, Output const& io) { return runKeygen(options.at("out"), io.out, io.err); }

// The option names here must match the strings that the command functions look up: renaming
// "base-url" or dropping its required mark would make options.at("base-url") throw. The order of
// the entries is the order in the usage and help texts.
std::vector<Command> const kCommands = {
    {"release",
     "Publishes a folder as the newest release of a component: its files become blobs in the\n"
     "service folder, a release manifest lists them, and the product manifest offers it first.\n"
     "Publishing the same folder again changes nothing but repairs damaged blobs.",
     {
         {"service", "DIR", "the service folder to publish into (made when missing)", true},
         {"base-url", "URL", "the address the service folder will be served at; every blob address starts with it",
          true},
         {"component", "NAME", "launcher-core-v2 (the launcher core) or launcher-bootstrap (the bundle)", true},
         {"version", "V", "the release's version name, compared as text with the installed one", true},
         {"from", "FOLDER", "the folder to publish, as players will have it", true},
         {"group", "N", "roll-out group, 0 to 4294967295 (default 0): which players a partial roll-out reaches"},
         {"progress", "P", "offer it to P% (0 to 100, default 100) of players with an experiment value"},
         {"lzma", "auto|always|never",
          "also store each file LZMA-compressed: where smaller (auto, the default), "
          "always or never"},
         {"channel", "C", "publish into the product manifest of channel C instead of the default one"},
         {"manifest-url", "URL", "the default product-manifest address (default: the one this build has)"},
         {"force", nullptr, "publish even when the folder lacks a file the component needs"},
         {"signing-key", "FILE", "sign the product manifest with the key file FILE (from keygen)"},
     },
     "stonewick-publish release --service service --base-url https://updates.example.net \\\n"
     "      --component launcher-core-v2 --version 7 --from path/to/core-release",
     release},
    {"rollout",
     "Changes which players are offered a published release; says who is offered it now.",
     {
         {"service", "DIR", "the service folder", true},
         {"component", "NAME", "the component of the release", true},
         {"version", "V", "the published version to change", true},
         {"progress", "P",
          "offer it to P% (0 to 100) of players with an experiment value; 100 also reaches "
          "players on stable_versions",
          true},
         {"group", "N", "move it to roll-out group N (default: its group stays)"},
         {"channel", "C", "the release is in the product manifest of channel C"},
         {"manifest-url", "URL", "the default product-manifest address (default: the one this build has)"},
         {"signing-key", "FILE", "sign the product manifest with the key file FILE (from keygen)"},
     },
     "stonewick-publish rollout --service service --component launcher-core-v2 --version 7 --progress 100",
     rollout},
    {"verify",
     "Checks that players can install every offered release: with --service the folder on disk (every\n"
     "manifest and blob, read back and checked by size and SHA-1), with --online the documents as the\n"
     "web server serves them at their addresses.",
     {
         {"service", "DIR", "check this service folder on disk"},
         {"online", nullptr, "fetch the product manifest, every release manifest and every blob as a player would"},
         {"manifest-url", "URL", "with --online: the product-manifest address (default: the one this build has)"},
         {"channel", "C", "with --online: check the product manifest of channel C"},
         {"ca-file", "F",
          "with --online: trust the certificate authorities in the PEM file F instead of the "
          "system's"},
     },
     "stonewick-publish verify --service service\n"
     "  stonewick-publish verify --online",
     verify},
    {"keygen",
     "Makes a new key pair for signing product manifests: writes the key file (readable by its owner\n"
     "only, never over an existing file) and prints the public key to build bootstraps with.",
     {
         {"out", "FILE", "the key file to create; keep it secret", true},
     },
     "stonewick-publish keygen --out manifest_key.txt",
     keygen},
};

// "stonewick-publish <command> <options>", wrapped below 100 columns after `lead` more.
std::string synopsis(Command const& command, std::size_t lead) {
  // Traced for release with a lead of 7: the start takes 25 characters, so the column begins at
  // 32. The first four options bring it to 46, 61, 78 and 90; "--from FOLDER" would reach 104, so
  // it opens a new line indented by 32.
  constexpr std::size_t kWidth = 98;
  std::string const start = std::string("stonewick-publish ") + command.name;
  std::string text = start;
  std::size_t column = lead + start.size();
  for (Option const& option : command.options) {
    std::string part = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
    if (!option.required) part = "[" + part + "]";
    // The 1 is the space before the part. Lines break between options only, so an option and its
    // argument stay together.
    if (column + 1 + part.size() > kWidth) {
      text += "\n" + std::string(lead + start.size(), ' ');
      column = lead + start.size();
    }
    text += " " + part;
    column += 1 + part.size();
  }
  return text;
}

std::string helpOf(Command const& command) {
  std::string text = "usage: " + synopsis(command, 7) + "\n\n" + command.summary + "\n\noptions:\n";
  for (Option const& option : command.options) {
    std::string name = std::string("  --") + option.name + (option.value ? std::string(" ") + option.value : "");
    // The meanings start in column 26. A shorter name is padded to it; "  --lzma
    // auto|always|never" is exactly 26 characters long and would touch its meaning, so the meaning
    // moves to the next line.
    if (name.size() < 26)
      name.resize(26, ' ');
    else
      name += "\n" + std::string(26, ' ');
    text += name + option.meaning + "\n";
  }
  // --help stands in no option list, because runPublisher deals with it before the options are
  // parsed; its line is added by hand.
  text += "  --help                  this text\n\nexample:\n  " + std::string(command.example) + "\n";
  return text;
}

// The short form, shown for an empty command line or an unknown command; help() gives the long
// one.
std::string usage() {
  std::string text = "usage:\n";
  for (Command const& command : kCommands) text += "  " + synopsis(command, 2) + "\n";
  text += "  stonewick-publish [COMMAND] --help\n";
  return text;
}

std::string help() {
  std::string text =
      "stonewick-publish: publishes releases of the launcher's components into an update-service folder,\n"
      "changes their roll-out and checks what players will download.\n"
      "Exit status: 0 done, 1 failed (or verify found faults), 2 wrong command line.\n"
      "Options take their value as the next argument or after \"=\".\n";
  for (Command const& command : kCommands) {
    text += "\n";
    text += helpOf(command);
  }
  return text;
}

// The options after the command word, checked against what the command takes.
Options parseOptions(Command const& command, std::vector<std::string> const& args) {
  Options options;
  // Starts at 1 because args[0] is the command word.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string const& arg = args[i];
    if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (std::size_t const equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    Option const* known = nullptr;
    for (Option const& option : command.options) {
      if (name == option.name) known = &option;
    }
    if (!known) throw UsageError(std::string(command.name) + " takes no option --" + name);
    // A flag is stored with an empty string, so commands ask for it with count(). Even "--force="
    // is refused, as it does carry a value.
    if (!known->value) {
      if (value) throw UsageError("--" + name + " takes no value");
      value = "";
    } else if (!value) {
      if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
      // Takes the next argument as it stands, also when it begins with "--", and moves past it so
      // that the loop does not read it as an option.
      value = args[++i];
    }
    // emplace leaves an existing entry alone and reports it, which is how a repeated option is
    // noticed.
    if (!options.emplace(name, *value).second) throw UsageError("--" + name + " is given twice");
  }
  for (Option const& option : command.options) {
    if (option.required && !options.count(option.name))
      throw UsageError(std::string(command.name) + " needs --" + option.name);
  }
  return options;
}

// Looks at all arguments, the values of options included.
bool asksForHelp(std::vector<std::string> const& args) {
  for (std::string const& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

int runPublisher(orvane::filesystem::base_filesystem const& fs, std::vector<std::string> const& args, std::ostream& out,
                 std::ostream& err, bool terminal) {
  if (args.empty()) {
    err << usage();
    return kExitUsage;
  }
  bool const helpWord = args[0] == "help";
  // "help release" takes the name from the second word. A lone "help" keeps its own word as the
  // name, matches no command and so leads to the full help.
  std::string const& name = helpWord && args.size() > 1 ? args[1] : args[0];
  Command const* command = nullptr;
  for (Command const& candidate : kCommands) {
    if (name == candidate.name) command = &candidate;
  }
  // Tested before parsing, so "release --help" works without the required options. A name that
  // matches no command gets the full help and kExitOk here, not an error.
  if (helpWord || asksForHelp(args)) {
    out << (command ? helpOf(*command) : help());
    return kExitOk;
  }
  // The command runs inside the try as well, because it can still throw UsageError, for instance
  // for a number out of range. Other exceptions pass on to the caller.
  try {
    if (!command) throw UsageError("unknown command \"" + args[0] + "\"");
    return command->run(parseOptions(*command, args), Output{fs, out, err, terminal});
  } catch (UsageError const& problem) {
    err << "stonewick-publish: " << problem.message << "\n";
    // Once the command is known, only its own synopsis is shown; otherwise the usage of all
    // commands.
    if (command)
      err << "usage: " << synopsis(*command, 7) << "\n(stonewick-publish " << command->name << " --help tells more)\n";
    else
      err << usage();
    return kExitUsage;
  }
}

}  // namespace publish
