// The few long options read before the old command line: --help, --version and --open PATH,
// each exactly as the whole command line. Everything else is the old command line.
#pragma once

#include <string>
#include <vector>

#include "driver/settings.h"

namespace rimo::driver {

enum class LongCommand { kNone, kHelp, kVersion, kOpen };

struct LongOptions {
  LongCommand command = LongCommand::kNone;
  std::string path;  // --open's file
};

LongOptions ReadLongOptions(const std::vector<std::string>& arguments);

// --help and --version: the text on standard output; returns the exit code.
int AnswerLongOption(LongCommand command);

// The English summary --help prints, and the line --version prints.
std::string HelpText();
std::string VersionLine();

// --open PATH: the settings of that run (a key wait, ending at full brightness).
void SetUpOpen(Settings& settings);
// Shows the file exactly as named (no extension rule, wildcard or case folding); false with a
// line on standard error when no such file is there.
bool OpenFile(Context& context, const std::string& path);

}  // namespace rimo::driver
