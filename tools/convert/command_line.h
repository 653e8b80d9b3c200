// The converter's command line: options, then the input files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rimo::convert {

constexpr unsigned kMaxJobs = 1024;

struct CommandLine {
  bool help = false;
  bool version = false;
  bool info = false;
  bool force = false;
  unsigned jobs = 0;   // 0: one per core
  std::uint64_t memory = 0;  // --memory in bytes; 0: the default budget
  std::string output;  // -o: a folder or, for one input, a file
  std::vector<std::string> inputs;
};

// getopt_long's conventions: combined short options (-fo DIR), --name=value, -- ending the
// options, "-" an ordinary argument. False with `problem` set for a command line that cannot be
// followed.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& problem);

// The text -h and --help print, and the line --version prints ("rimo-convert 0.NN").
const char* UsageText();
std::string VersionLine();

}  // namespace rimo::convert
