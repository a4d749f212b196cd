// A process that logs one scenario into a file, so that tests see the log system in the state
// of a fresh process. Prints the observed flags on standard output.
//     logging_test_writer file LOG append|truncate   lines before and after open(fs, LOG)
//     logging_test_writer handler LOG                lines before and after setLogHandler
//     logging_test_writer handle LOG                 joins another LogSystem with open(LogHandle&)
//     logging_test_writer alive LOG                  a LogHandle dies between two lines
//     logging_test_writer hidden LOG TEXT...         a plain and a hidden line per TEXT
//     logging_test_writer sections LOG KEY TEXT...   lines with sections sealed for KEY (hex)
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/path.h"
#include "filesystem/posix_filesystem.h"
#include "logging/hidden_section.h"
#include "logging/log.h"

namespace {

constexpr std::string_view kLogSource = "tests/common/logging/log_writer_main";

using orvane::filesystem::path;

void openFile(std::string const& file, bool append) {
  orvane::filesystem::posix_filesystem fs;
  logging::open(fs, path::fromUnixyPath(file), append);
}

logging::LogHandler fileWriter(std::string const& file) {
  auto stream = std::make_shared<std::ofstream>(file);
  return [stream](std::string_view line) { *stream << line << '\n' << std::flush; };
}

void printOpen() { std::cout << "isOpen " << logging::isOpen() << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: logging_test_writer SCENARIO LOG [ARGS...]\n";
    return 2;
  }
  std::string const scenario = argv[1];
  std::string const file = argv[2];
  std::vector<std::string> const args(argv + 3, argv + argc);

  if (scenario == "file" && args.size() == 1) {
    LOG_INFO << "early one";
    LOG_DEBUG << "debug line";
    LOG_WARNING << "early two";
    printOpen();
    openFile(file, args[0] == "append");
    printOpen();
    LOG_ERROR << "late one";
    LOG_DEBUG << "late debug";
    LOG_FATAL << "late two";
  } else if (scenario == "handler") {
    LOG_INFO << "early one";
    printOpen();
    logging::setLogHandler(fileWriter(file));
    printOpen();
    LOG_INFO << "late one";
  } else if (scenario == "handle") {
    // Stands for the log of the component that hands its LogSystem over; lives until exit.
    static logging::LogHandle other;
    other->setHandler(fileWriter(file));
    printOpen();
    logging::open(other);
    printOpen();
    LOG_INFO << "joined one";
    std::cout << "shared " << (logging::share()->operator->() == other.operator->()) << "\n";
  } else if (scenario == "alive") {
    openFile(file, false);
    LOG_INFO << "before";
    { logging::LogHandle temporary; }
    std::cout << "isAlive " << logging::isAlive << "\n";
    LOG_INFO << "after";
  } else if (scenario == "hidden") {
    openFile(file, false);
    for (std::string const& text : args) {
      LOG_INFO << "plain " << text;
      LOG_INFO.hide() << text;
    }
  } else if (scenario == "sections" && !args.empty()) {
    openFile(file, false);
    logging::HiddenSectionWriter writer(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) LOG_WARNING << writer.encrypt(args[i]);
  } else {
    std::cerr << "logging_test_writer: unknown scenario or wrong arguments\n";
    return 2;
  }
  return 0;
}
