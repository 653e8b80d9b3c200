#include "tools/convert/command_line.h"

#include <charconv>
#include <string_view>

namespace rimo::convert {
namespace {

constexpr char kUsage[] =
    "Usage: rimo-convert [-f] [-j N] [-o DIR | -o FILE] FILE...\n"
    "       rimo-convert --info FILE...\n"
    "\n"
    "Converts Pi pictures to PNG and PNG pictures to Pi, each file by its content:\n"
    "girl.pi becomes girl.png and girl.png becomes girl.pi, beside the input.\n"
    "The palette, the comment, the position and the 200-line mark are kept both ways;\n"
    "a Pi file written from a PNG is the file the saver writes for the same picture.\n"
    "\n"
    "  -o, --output DIR   write the outputs into the folder DIR\n"
    "  -o, --output FILE  write the output to FILE (one input only)\n"
    "  -f, --force        replace output files that exist\n"
    "  -j, --jobs N       convert N files at a time (default: one per core)\n"
    "      --info         print each Pi file's header; convert nothing\n"
    "  -h, --help         print this help\n"
    "\n"
    "A PNG to convert may use at most 16 colours and be 2 to 1280 pixels wide.\n"
    "Exit status: 0 when every file was converted, 1 when some were not,\n"
    "2 for a wrong command line.\n";

// The value of an option: joined ("-j4", "--jobs=4") or the next argument.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view joined,
               std::string& value, std::string& problem, const std::string& option) {
  if (!joined.empty()) {
    value = joined;
    return true;
  }
  if (i + 1 >= arguments.size()) {
    problem = "option " + option + " needs a value";
    return false;
  }
  value = arguments[++i];
  return true;
}

bool ParseJobs(const std::string& text, unsigned& jobs, std::string& problem) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > kMaxJobs) {
    problem = "-j needs a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + text + "'";
    return false;
  }
  jobs = value;
  return true;
}

}  // namespace

const char* UsageText() { return kUsage; }

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& problem) {
  line = CommandLine{};
  bool outputGiven = false;
  bool options = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options || argument.size() < 2 || argument[0] != '-') {
      line.inputs.push_back(argument);
      continue;
    }
    const std::string_view text = argument;
    const std::size_t equals = text.find('=');
    const bool longOption = text.starts_with("--");
    const std::string_view name = longOption ? text.substr(0, equals) : text.substr(0, 2);
    const std::string_view joined =
        longOption ? (equals == std::string_view::npos ? "" : text.substr(equals + 1))
                   : text.substr(2);
    if (text == "--") {
      options = false;
    } else if (text == "-h" || text == "--help") {
      line.help = true;
    } else if (text == "-f" || text == "--force") {
      line.force = true;
    } else if (text == "--info") {
      line.info = true;
    } else if (name == "-o" || name == "--output") {
      if (outputGiven) {
        problem = "-o is given twice";
        return false;
      }
      if (!TakeValue(arguments, i, joined, line.output, problem, std::string(name))) return false;
      if (line.output.empty()) {
        problem = "-o needs a folder or file name";
        return false;
      }
      outputGiven = true;
    } else if (name == "-j" || name == "--jobs") {
      std::string value;
      if (!TakeValue(arguments, i, joined, value, problem, std::string(name)) ||
          !ParseJobs(value, line.jobs, problem)) {
        return false;
      }
    } else {
      problem = "unknown option " + argument;
      return false;
    }
  }
  if (!line.help && line.inputs.empty()) {
    problem = "no input files";
    return false;
  }
  return true;
}

}  // namespace rimo::convert
