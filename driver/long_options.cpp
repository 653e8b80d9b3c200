/*
 * Recognises three whole-command-line forms, answers two of them as text on standard output and
 * carries out the third by handing one named file to the viewer. Recognition only fills a
 * LongOptions and acts on nothing, so the caller dispatches on its command. For an open, the
 * settings step belongs before the file step, because the viewer runs inside the latter.
 */
#include "driver/long_options.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "driver/viewer.h"

#ifndef RIMO_VERSION
#error "RIMO_VERSION is set by the build from the project's version"
#endif

namespace rimo::driver {

namespace {

constexpr int kFinalBrightness = 100;

}  // namespace

// The argument count must match exactly: "--help" with a second argument, or "--open" without a
// file, leaves the options at their defaults. "--open --help" has two arguments, so it opens a
// file named "--help".
LongOptions ReadLongOptions(const std::vector<std::string>& arguments) {
  LongOptions options;
  if (arguments.size() == 1 && arguments[0] == "--help") options.command = LongCommand::kHelp;
  if (arguments.size() == 1 && arguments[0] == "--version") {
    options.command = LongCommand::kVersion;
  }
  if (arguments.size() == 2 && arguments[0] == "--open") {
    options.command = LongCommand::kOpen;
    // Kept as typed, without the ".pi" extension rule that ParseCommandLine applies to names.
    options.path = arguments[1];
  }
  return options;
}

std::string VersionLine() { return std::string("rimo ") + RIMO_VERSION + "\n"; }

// The numbers repeat what command_line.cpp sets, so change both together: "/sx" sets x2 to 1279
// and leaves y2 at its default 399, hence 0,0 - 1279,399.
std::string HelpText() {
  return "Usage: rimo [{-|/}OPTIONS] NAME[.pi] [{-|/}OPTIONS] ['\"COMMENT\"']\n"
         "       rimo --open FILE | --help | --version\n"
         "Shows Pi pictures on an emulated 640 x 400 screen of 16 colours, or saves that screen\n"
         "as a Pi file. The screen is kept in a file between runs.\n"
         "\n"
         "Viewing (NAME may hold the wildcards * and ?; quote them for the shell):\n"
         "  /v[n]          show at brightness n % (alone: 50)\n"
         "  /k[n]          wait for a key after each picture, end at brightness n % (alone: 50);\n"
         "                 arrows scroll, D shows the .doc file, B the picture before, C copies\n"
         "  /l[x,y]        put the top left corner at x, y instead of the stored position\n"
         "  /c             clear the screen before each picture\n"
         "  /d             show each picture's .doc file\n"
         "  /r             write each picture's palette to a .rgb file\n"
         "  /w[n]          pause n times 6 frames after each picture (alone: 5)\n"
         "Saving the screen as NAME.pi:\n"
         "  /s             the rectangle 0,0 - 639,399      /sx  0,0 - 1279,399\n"
         "  /sy            0,0 - 639,799                    /sX1,Y1,X2,Y2  any rectangle\n"
         "  /2 or /h       as a 200-line picture\n"
         "  '\"COMMENT\"'    the comment stored with the picture\n"
         "Everything from the first . of the name's last part is replaced by .pi.\n"
         "\n"
         "  --open FILE    show FILE exactly as named and wait for a key\n"
         "  --help         show this summary\n"
         "  --version      show the version\n"
         "\n"
         "Without arguments, the usage screen in Japanese is shown.\n"
         "Exit status: 0 done; 1 no file matched, a picture could not be shown, or the save\n"
         "failed; 2 a wrong command line; N a runtime error N; 255 a break (Ctrl-C, SIGTERM,\n"
         "SIGHUP) or the window closed.\n"
         "Environment: RIMO_SCREEN (the screen file), RIMO_DISPLAY=headless (no window),\n"
         "RIMO_CONSOLE=raw|utf-8|sjis (the console's rendering), USER. See rimo(1).\n";
}

// Every command other than kHelp gets the version line, so kOpen has to be dispatched elsewhere.
int AnswerLongOption(LongCommand command) {
  const std::string text = command == LongCommand::kHelp ? HelpText() : VersionLine();
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Output is buffered, so a full disk may show only at the flush; either failure gives status 1.
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

void SetUpOpen(Settings& settings) {
  // Sets the same flag as "/k" and keeps the others, but ends at brightness 100 where a bare "/k"
  // gives 50.
  settings.flags |= KeyWait;
  settings.finalBrightness = kFinalBrightness;
}

bool OpenFile(Context& context, const std::string& path) {
  std::error_code error;
  // The error_code form reports failure without throwing, and symbolic links are followed. A
  // directory yields no error, so it is turned down below as "not a file".
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    context.dos.ErrorLine("rimo: cannot open '" + path +
                          "': " + (error ? error.message() : std::string("not a file")));
    return false;
  }
  RunViewerOnFile(context, path);
  // True means the viewer was run and returned, not that a picture was shown.
  return true;
}

}  // namespace rimo::driver
