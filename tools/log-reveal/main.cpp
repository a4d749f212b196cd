// log-reveal: key pairs for hidden log sections, and the log with its hidden sections opened.
//     log-reveal keygen
//     log-reveal open --key-file FILE [LOG]
//     log-reveal [COMMAND] --help
// Exit status: 0 on success, 1 when a file cannot be read or a section cannot be opened, 2 on
// wrong usage.
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "key_file.h"
#include "revealer.h"

namespace {

constexpr char kUsage[] =
    "usage: log-reveal keygen\n"
    "       log-reveal open --key-file FILE [LOG]\n"
    "       log-reveal [COMMAND] --help\n";

constexpr char kKeygenHelp[] =
    "usage: log-reveal keygen\n"
    "\n"
    "Prints a new key pair for hidden log sections: a line \"public: <64 hex digits>\", the build's\n"
    "STONEWICK_LOG_PUBLIC_KEY, and a line with the secret key. The whole output is a key file for\n"
    "'open'; keep it secret.\n"
    "\n"
    "options:\n"
    "  --help            this text\n"
    "\n"
    "example:\n"
    "  log-reveal keygen > log_key.txt\n";

constexpr char kOpenHelp[] =
    "usage: log-reveal open --key-file FILE [LOG]\n"
    "\n"
    "Writes the log LOG (standard input when it is missing or '-') to standard output with every\n"
    "hidden section ([DATA] lines) opened. Ends with status 1 when a section cannot be opened; the\n"
    "line is then written unchanged and the reason goes to standard error.\n"
    "\n"
    "options:\n"
    "  --key-file FILE   the key file made by 'keygen' whose public key the build was made with\n"
    "  LOG               the log file to read (default: standard input)\n"
    "  --help            this text\n"
    "\n"
    "example:\n"
    "  log-reveal open --key-file log_key.txt ~/.local/share/stonewick/launcher_log.txt\n";

// Ends in "keygen: " because main() prints the keygen help right after it, then the help of open.
constexpr char kHelp[] =
    "log-reveal: key pairs for the hidden sections of the launcher's logs, and a reader that opens them.\n"
    "Exit status: 0 done, 1 a file cannot be read or a section cannot be opened, 2 wrong command line.\n"
    "\n"
    "\nkeygen: ";

// Returns the exit status for wrong usage, so that callers can report and leave in one statement.
int usage(std::string const& problem) {
  std::cerr << "log-reveal: " << problem << "\n" << kUsage;
  return 2;
}

int keygen() {
  log_reveal::KeyPair keys = log_reveal::generateKeyPair();
  std::cout << log_reveal::formatKeyFile(keys);
  sodium_memzero(keys.secretKey.data(), keys.secretKey.size());
  // Output is buffered, so a failed write, as on a full disk behind a redirection, may show only
  // at the flush; the status is chosen after it.
  return std::cout.flush() ? 0 : 1;
}

// Every line is written, opened where possible; each section that cannot be opened is reported
// with its line number and leaves the line unchanged.
int reveal(log_reveal::KeyPair const& keys, std::istream& in, std::string const& name) {
  // One object for the whole log, so that the key derived for a sender is reused on the lines that
  // follow.
  log_reveal::Revealer revealer(keys);
  std::string line;
  std::string out;
  std::string error;
  unsigned long lineNumber = 0;
  unsigned long failures = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (revealer.reveal(line, out, error) == log_reveal::Revealer::Result::Failed) {
      ++failures;
      std::cerr << "log-reveal: " << name << ": line " << lineNumber << ": " << error << "\n";
    }
    std::cout << out;
    // When the last line has no newline, getline meets the end of the input while reading it. The
    // output then ends the same way: "a\nb" does not become "a\nb\n".
    if (!in.eof()) std::cout << '\n';
  }
  std::cout.flush();
  // The loop ends alike at the end of the input and on a read error; only bad() tells them apart.
  // Without this check a log cut short by an error could pass as complete.
  if (in.bad()) {
    std::cerr << "log-reveal: " << name << ": read error\n";
    return 1;
  }
  if (failures != 0) {
    std::cerr << "log-reveal: " << failures << " hidden section(s) could not be opened\n";
    return 1;
  }
  // Every section was opened, but the result still counts only if it could be written.
  return std::cout ? 0 : 1;
}

// Takes the arguments after the command word. The whole command line is checked before a file is
// touched, and the key file is read before the log is opened.
int open(std::vector<std::string> const& args) {
  std::string keyFile;
  std::string logFile;
  bool haveKeyFile = false;
  bool haveLog = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key-file") {
      if (i + 1 == args.size()) return usage("--key-file needs a file name");
      // The next argument is taken as it stands, even if it starts with "--", and is skipped by
      // the loop. When the option is repeated, the last file counts.
      keyFile = args[++i];
      haveKeyFile = true;
    } else if (!haveLog && (args[i] == "-" || args[i].rfind("--", 0) != 0)) {
      // The first argument that does not start with "--" is the log, so "-" and even "-x" are
      // accepted as names. A second one falls through to the error below.
      logFile = args[i];
      haveLog = true;
    } else {
      return usage("unexpected argument '" + args[i] + "'");
    }
  }
  if (!haveKeyFile) return usage("open needs --key-file FILE");

  std::ifstream keyStream(keyFile);
  if (!keyStream) {
    std::cerr << "log-reveal: cannot read the key file " << keyFile << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  log_reveal::KeyPair keys;
  std::string error;
  if (!log_reveal::readKeyFile(keyStream, keys, error)) {
    std::cerr << "log-reveal: " << keyFile << ": " << error << "\n";
    return 1;
  }

  // The branches below set this instead of returning, so that each of them reaches the wipe of the
  // secret key.
  int result = 0;
  if (!haveLog || logFile == "-") {
    result = reveal(keys, std::cin, "standard input");
  } else {
    std::ifstream log(logFile, std::ios::binary);
    if (!log) {
      std::cerr << "log-reveal: cannot read " << logFile << ": " << std::strerror(errno) << "\n";
      result = 1;
    } else {
      result = reveal(keys, log, logFile);
    }
  }
  // The revealer has wiped its own copy by now; this clears the pair read from the key file.
  sodium_memzero(keys.secretKey.data(), keys.secretKey.size());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the first input or output on the standard streams to have a defined effect.
  std::ios::sync_with_stdio(false);
  // libsodium must be initialised before its other functions are used. Only a negative result is a
  // failure; 1 means that it was initialised already.
  if (sodium_init() < 0) {
    std::cerr << "log-reveal: the crypto library cannot be initialised\n";
    return 1;
  }
  std::vector<std::string> const args(argv + 1, argv + argc);
  if (args.empty()) return usage("missing command");
  // Looked for among all arguments and before the command is checked, so "open --key-file k
  // --help" prints help without reading k, and an unknown command with --help gets the full help
  // and status 0.
  bool const help = std::find(args.begin(), args.end(), "--help") != args.end() ||
                    std::find(args.begin(), args.end(), "-h") != args.end();
  if (help && args[0] == "keygen") {
    std::cout << kKeygenHelp;
    return 0;
  }
  if (help && args[0] == "open") {
    std::cout << kOpenHelp;
    return 0;
  }
  if (help) {
    std::cout << kHelp << kKeygenHelp << "\nopen: " << kOpenHelp;
    return 0;
  }
  if (args[0] == "keygen") return args.size() == 1 ? keygen() : usage("keygen takes no arguments");
  if (args[0] == "open") return open(std::vector<std::string>(args.begin() + 1, args.end()));
  return usage("unknown command '" + args[0] + "'");
}
