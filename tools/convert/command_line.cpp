/*
 * Turns the program's arguments into a CommandLine by way of getopt_long, and supplies the help
 * text and the version line. ParseCommandLine scans its own copies of the arguments, hands number
 * values to ParseJobs and ParseMemorySize, and uses OptionName to quote a faulty option in the
 * error text. The scan keeps its place in getopt's process-wide variables, so two calls must not
 * run at the same time. The first error ends the scan and leaves the CommandLine partly filled, so
 * its contents count only after a return of true.
 */
#include "tools/convert/command_line.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

#include "tools/convert/memory_budget.h"

namespace rimo::convert {
namespace {

// The figures here are plain text: the 16 colours, the widths 2 to 1280, the 1G ceiling and the
// exit statuses have to be changed by hand when the constants behind them change.
constexpr char kUsage[] =
    "Usage: rimo-convert [-f] [-j N] [--memory SIZE] [-o DIR | -o FILE | -o -] FILE...\n"
    "       rimo-convert --info FILE...\n"
    "\n"
    "Converts Pi pictures to PNG and PNG pictures to Pi, each file by its content:\n"
    "girl.pi becomes girl.png and girl.png becomes girl.pi, beside the input.\n"
    "The palette, the comment, the position and the 200-line mark are kept both ways;\n"
    "a Pi file written from a PNG is the file the saver writes for the same picture.\n"
    "\n"
    "  -o, --output=DIR   write the outputs into the folder DIR\n"
    "  -o, --output=FILE  write the output to FILE (one input only; - for standard output)\n"
    "  -f, --force        replace output files that exist\n"
    "  -j, --jobs=N       convert N files at a time (default: one per core)\n"
    "      --memory=SIZE  memory all conversions at once may take, with K, M or G\n"
    "                     (default: a quarter of the physical memory, at most 1G);\n"
    "                     large pictures wait for each other within it\n"
    "      --info         print each Pi file's header; convert nothing\n"
    "  -h, --help         print this help\n"
    "      --version      print the version\n"
    "  --                 end of the options: every argument after it is a file\n"
    "\n"
    "The input - is standard input (the one input, with -o FILE or -o -).\n"
    "Short options combine: -fo DIR is -f -o DIR. A PNG to convert may use at most\n"
    "16 colours and be 2 to 1280 pixels wide.\n"
    "\n"
    "Exit status:\n"
    "  0    every file was converted (or --info read every header)\n"
    "  1    some files were not converted\n"
    "  2    a wrong command line\n"
    "  130  interrupted by Ctrl-C, SIGTERM or SIGHUP\n";

// The leading colon makes getopt_long return ':' for a missing value instead of '?', which lets
// the switch below tell that error from an unknown option.
constexpr char kShortOptions[] = ":fhj:o:";
// Numbering starts at 256, above every one-byte character, so a long-only option cannot collide
// with a short letter; OptionName relies on the same bound.
enum LongOnly { kInfo = 256, kVersion, kMemory };
// With a null third field getopt_long returns the fourth, so --force arrives as 'f' and shares its
// case with -f. The row of zeros ends the table.
constexpr option kLongOptions[] = {
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"jobs", required_argument, nullptr, 'j'},
    {"output", required_argument, nullptr, 'o'},
    {"info", no_argument, nullptr, kInfo},
    {"memory", required_argument, nullptr, kMemory},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// from_chars skips no spaces and takes no sign, and the comparison with the end refuses trailing
// text: "4" passes, while "4x", "+4", "0", "1025" and an empty value fail. A number too large for
// unsigned fails through the error code. jobs is written only on success.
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

// The option getopt_long stopped at, as the user wrote it.
std::string OptionName(const std::vector<char*>& argv, int optopt) {
  // The upper bound leaves out the null pointer that closes argv, and index 0 is the program name.
  const int at = optind - 1;
  if (at > 0 && at < static_cast<int>(argv.size()) - 1) {
    const std::string_view text = argv[static_cast<std::size_t>(at)];
    // The value is cut off the name: "--colour=3" gives "--colour". Without a '=' find returns
    // npos and the whole argument is kept.
    if (text.starts_with("--")) return std::string(text.substr(0, text.find('=')));
  }
  if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
  return "option";
}

}  // namespace

const char* UsageText() { return kUsage; }

std::string VersionLine() { return std::string("rimo-convert ") + RIMO_VERSION + "\n"; }

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line,
                      std::string& problem) {
  // Resetting first keeps options and inputs of an earlier parse out of a reused object.
  line = CommandLine{};
  // getopt_long's own copy of the arguments, which it may reorder: options and files may come
  // in any order, and everything after "--" is a file.
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  copies.emplace_back("rimo-convert");
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only after copies has its final size. Growing it later could move the
  // characters of short strings, which live inside the string objects, and leave argv dangling.
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);

  bool outputGiven = false;
  // Silences getopt_long's own messages; the caller prints the problem text instead.
  opterr = 0;
  optind = 0;  // a fresh scan, also on a second call
  const int argc = static_cast<int>(argv.size()) - 1;
  for (int c; (c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'f': line.force = true; break;
      case 'h': line.help = true; break;
      case kInfo: line.info = true; break;
      case kVersion: line.version = true; break;
      case 'j':
        if (!ParseJobs(optarg, line.jobs, problem)) return false;
        break;
      case kMemory:
        if (!ParseMemorySize(optarg, line.memory)) {
          problem = "--memory needs a size such as 512M or 2G, not '" + std::string(optarg) + "'";
          return false;
        }
        break;
      case 'o':
        if (outputGiven) {
          problem = "-o is given twice";
          return false;
        }
        line.output = optarg;
        // An empty value comes from "--output=" or -o ''. It is refused because an empty output is
        // also the default, which stands for no -o at all.
        if (line.output.empty()) {
          problem = "-o needs a folder or file name";
          return false;
        }
        outputGiven = true;
        break;
      case ':':
        problem = "option " + OptionName(argv, optopt) + " needs a value";
        return false;
      default:
        problem = "unknown option " + OptionName(argv, optopt);
        return false;
    }
  }
  // By the end of the scan getopt_long has moved the arguments that are not options behind the
  // others, in their own order, and optind is the first of them.
  for (int i = optind; i < argc; ++i) line.inputs.emplace_back(argv[static_cast<std::size_t>(i)]);
  // Help and version need no file, but --info does. An option error returns earlier, so "-h -j 0"
  // is refused despite the -h.
  if (!line.help && !line.version && line.inputs.empty()) {
    problem = "no input files";
    return false;
  }
  return true;
}

}  // namespace rimo::convert
