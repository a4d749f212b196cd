/*
 * Turns an argument list into one of three commands, runs it and maps the outcome to an exit
 * status. runPublisher looks up the command's row in kCommands, parseOptions checks the remaining
 * arguments against that row and returns a name-to-value map, and release, rollout or verify turns
 * the map into the input of the library call. Mistakes in the command line travel as a thrown
 * UsageError to the one catch in runPublisher, while failures of release and rollout come back as
 * false with an error string.
 */
#include "tools/publish/command_line.h"

#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "tools/publish/progress.h"
#include "tools/publish/publisher.h"
#include "tools/publish/verifier.h"

namespace publish {
namespace {

char const kUsage[] =
    "usage:\n"
    "  stonewick-publish release --service DIR --base-url URL --component NAME --version V --from FOLDER\n"
    "                            [--group N] [--progress P] [--lzma auto|always|never] [--channel C]\n"
    "                            [--manifest-url URL]\n"
    "  stonewick-publish rollout --service DIR --component NAME --version V --progress P [--group N]\n"
    "                            [--channel C] [--manifest-url URL]\n"
    "  stonewick-publish verify --service DIR\n";

struct Command {
  std::string name;
  std::set<std::string> required;
  std::set<std::string> optional;
};

// A name listed here is merely accepted; the command's function must also read it for the option
// to have an effect. A new row needs its own branch in runPublisher too, because the dispatch
// there treats whatever is neither release nor rollout as verify.
Command const kCommands[] = {
    {"release",
     {"service", "base-url", "component", "version", "from"},
     {"group", "progress", "lzma", "channel", "manifest-url"}},
    {"rollout", {"service", "component", "version", "progress"}, {"group", "channel", "manifest-url"}},
    {"verify", {"service"}, {}},
};

// It does not derive from std::exception, so a handler for that type would let it pass.
class UsageError {
 public:
  explicit UsageError(std::string message) : message(std::move(message)) {}
  std::string message;
};

// The options after the command word, checked against what the command takes.
std::map<std::string, std::string> parseOptions(Command const& command, std::vector<std::string> const& args) {
  std::map<std::string, std::string> options;
  // Index 0 holds the command word, so the options start at 1.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string const& arg = args[i];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // The split is at the first "=", so "--channel=a=b" gives the value "a=b". "--channel=" gives
    // an empty value that still counts as given, and the next argument is not consumed.
    if (std::size_t const equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    // The name is checked before a value is fetched, so an unknown option at the end of the line
    // is reported as unknown rather than as lacking a value.
    if (!command.required.count(name) && !command.optional.count(name))
      throw UsageError(command.name + " takes no option --" + name);
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
      // The next argument is taken whatever it looks like, even with leading dashes, and the
      // increment keeps the loop from reading it again as an option.
      value = args[++i];
    }
    // emplace leaves an existing entry alone and reports false, which catches a repeat in either
    // spelling.
    if (!options.emplace(name, *value).second) throw UsageError("--" + name + " is given twice");
  }
  for (std::string const& name : command.required) {
    if (!options.count(name)) throw UsageError(command.name + " needs --" + name);
  }
  return options;
}

// from_chars accepts no leading blank or plus sign and flags values too large for the type. The
// end check rejects trailing text: "50%" parses as 50 but stops one character early. The name must
// be present in the map, since at() throws std::out_of_range otherwise, so callers test optional
// names with count() first.
template <class Number>
Number number(std::map<std::string, std::string> const& options, std::string const& name, Number low, Number high) {
  std::string const& text = options.at(name);
  Number value{};
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw UsageError("--" + name + " must be a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + text + "\"");
  return value;
}

std::string valueOr(std::map<std::string, std::string> const& options, std::string const& name,
                    std::string const& fallback) {
  auto const found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

// All option text is converted before publishRelease is called, so a UsageError from here means
// that no publishing has begun.
int release(std::map<std::string, std::string> const& options, std::ostream& out, std::ostream& err,
            bool terminal) {
  ReleaseOptions release;
  release.service = options.at("service");
  release.baseUrl = options.at("base-url");
  release.component = options.at("component");
  release.version = options.at("version");
  release.from = options.at("from");
  // When the option is absent the field is not touched and keeps the default that ReleaseOptions
  // gives it.
  if (options.count("group")) release.group = number<std::uint32_t>(options, "group", 0, std::numeric_limits<std::uint32_t>::max());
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
  // The fallback is the value the fresh structure already holds, so the default stays defined in
  // one place.
  release.manifestUrl = valueOr(options, "manifest-url", release.manifestUrl);

  std::unique_ptr<Progress> const progress = makeProgress(err, terminal);
  ReleaseSummary summary;
  std::string error;
  if (!publishRelease(release, *progress, summary, error)) {
    err << "stonewick-publish: " << error << "\n";
    return kExitFailed;
  }
  // Repeating a finished release counts as success, so a script may run the same command again.
  if (summary.alreadyPublished) {
    out << release.component << " " << release.version << " is already published with these contents in "
        << summary.productManifest << "; nothing changed\n";
    return kExitOk;
  }
  out << "published " << release.component << " " << release.version << " in " << summary.productManifest << "\n"
      << "release manifest " << summary.releaseManifestSha1 << " at " << summary.releaseManifestUrl << "\n"
      << summary.files << " files (" << summary.lzmaFiles << " also LZMA-compressed), " << summary.directories
      << " folders, " << summary.links << " links; " << summary.blobsAdded << " new blobs, "
      << readableSize(summary.bytesAdded) << "\n";
  return kExitOk;
}

int rollout(std::map<std::string, std::string> const& options, std::ostream& out, std::ostream& err) {
  RolloutOptions rollout;
  rollout.service = options.at("service");
  rollout.component = options.at("component");
  rollout.version = options.at("version");
  rollout.progress = number<std::int32_t>(options, "progress", 0, 100);
  if (options.count("group")) rollout.group = number<std::uint32_t>(options, "group", 0, std::numeric_limits<std::uint32_t>::max());
  rollout.channel = valueOr(options, "channel", "");
  rollout.manifestUrl = valueOr(options, "manifest-url", rollout.manifestUrl);
  std::string error;
  if (!rolloutRelease(rollout, error)) {
    err << "stonewick-publish: " << error << "\n";
    return kExitFailed;
  }
  out << rollout.component << " " << rollout.version << " is offered to " << rollout.progress << "% of users";
  // This tests whether a group was given, not its value, so group 0 is printed as well.
  if (rollout.group) out << " (group " << *rollout.group << ")";
  out << "\n";
  return kExitOk;
}

// The problems are the result of this command, so they go to `out`, and finding one or more makes
// the exit status kExitFailed.
int verify(std::map<std::string, std::string> const& options, std::ostream& out) {
  VerifyReport const report = verifyService(options.at("service"));
  for (std::string const& problem : report.problems) out << problem << "\n";
  out << report.productManifests << " product manifests, " << report.releases << " releases, " << report.blobs
      << " blobs: ";
  if (report.ok()) {
    out << "all good\n";
    return kExitOk;
  }
  out << report.problems.size() << (report.problems.size() == 1 ? " problem\n" : " problems\n");
  return kExitFailed;
}

}  // namespace

int runPublisher(std::vector<std::string> const& args, std::ostream& out, std::ostream& err, bool terminal) {
  // Help that was asked for is a result on `out` with status 0, whereas an empty command line gets
  // the same text on `err` with status 2. Help is recognised only as the first word.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  try {
    for (Command const& command : kCommands) {
      if (command.name != args[0]) continue;
      std::map<std::string, std::string> const options = parseOptions(command, args);
      if (command.name == "release") return release(options, out, err, terminal);
      if (command.name == "rollout") return rollout(options, out, err);
      return verify(options, out);
    }
    // Reached only when no row matched, because a matching row returns or throws inside the loop.
    throw UsageError("unknown command \"" + args[0] + "\"");
  } catch (UsageError const& usage) {
    err << "stonewick-publish: " << usage.message << "\n" << kUsage;
    return kExitUsage;
  }
}

}  // namespace publish
