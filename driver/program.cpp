#include "driver/program.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/long_options.h"
#include "driver/saver.h"
#include "driver/settings.h"
#include "driver/viewer.h"
#include "platform/exit.h"
#include "platform/screen_file.h"

namespace rimo::driver {

namespace {

// One line on standard error; the console text of the run stays on standard output.
void ReportScreenProblem(platform::Dos& dos, const std::string& text) {
  dos.ErrorLine("rimo: " + text);
}

// The emulated screen as its file holds it, and whether it may be written back.
struct ScreenState {
  std::string path;
  bool writable = true;
};

ScreenState LoadScreenFile(platform::Dos& dos, platform::Machine& machine) {
  ScreenState state{platform::ScreenFilePath(dos), true};
  std::string error;
  if (platform::LoadScreen(state.path, machine, error) == platform::ScreenLoad::kDamaged) {
    ReportScreenProblem(dos, "screen file " + (error.empty() ? state.path : error) +
                        "; the screen starts black and the file is left as it is");
    state.writable = false;
  }
  machine.ClearChanged();
  return state;
}

// False when the screen had changed and could not be written: the run's picture is lost, and a
// later save would save the screen before it.
bool WriteScreenBack(platform::Dos& dos, const ScreenState& state,
                     const platform::Machine& machine) {
  if (!state.writable || !machine.Changed()) return true;
  std::string error;
  if (platform::SaveScreen(state.path, machine, error) != platform::ScreenSave::kSaved) {
    ReportScreenProblem(dos, "screen file " + state.path + " not written: " + error);
    return false;
  }
  return true;
}

// The viewer's host stays after the run for its hold; the saver has none.
struct Run {
  std::optional<ScreenState> screen;
  std::unique_ptr<platform::Host> host;
  bool notDone = false;
};

void RunMode(const std::vector<std::string>& arguments, const LongOptions& longOptions,
             const ProgramOptions& options, platform::Dos& dos, platform::Machine& machine,
             Run& run) {
  Context context(dos, machine);
  Settings& settings = context.settings;
  const bool open = longOptions.command == LongCommand::kOpen;
  if (open) {
    SetUpOpen(settings);
  } else {
    ParseCommandLine(arguments, dos, settings);
  }

  codec::WorkArea workArea(options.workAreaParagraphs);
  settings.memoryParagraphs = workArea.Paragraphs();
  settings.workArea = &workArea;

  run.screen = LoadScreenFile(dos, machine);
  if (open) {
    // The one file is shown on a screen of its own: never over what an earlier run left, so
    // that a file that cannot be shown leaves a black screen and nothing else.
    machine.ClearScreen();
    machine.SetPaletteRegisters(platform::kDefaultPalette);
  }
  if (settings.flags & SaveMode) {
    RunSave(context, settings.fileName);
  } else {
    run.host = options.makeViewerHost ? options.makeViewerHost(machine, dos)
                                      : platform::MakeHeadlessHost(machine, dos);
    machine.SetHost(run.host.get());
    if (!open) {
      RunViewer(context, settings.fileName);
    } else if (!OpenFile(context, longOptions.path)) {
      context.notDone = true;
    }
  }
  // A break before the saved file's rename has ended the run there (its temporary removed); once
  // the save has ended, one that comes later does not undo it.
  if (settings.flags & SaveMode) {
    dos.ConsoleFlushDone();
  } else {
    dos.ConsoleFlush();
  }
  run.notDone = context.notDone;
}

int EndOfMemory(platform::Dos& dos) {
  try {
    dos.Fatal(platform::dos_error::kInsufficientMemory, "Program.Memory");
  } catch (const ExitRequest& exit) {
    return exit.code;
  }
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, ProgramOptions options) {
  const LongOptions longOptions = ReadLongOptions(arguments);
  if (longOptions.command == LongCommand::kHelp || longOptions.command == LongCommand::kVersion) {
    return AnswerLongOption(longOptions.command);
  }
  platform::Dos dos(options.dos);
  platform::Machine machine;
  Run run;
  int code = kExitDone;
  try {
    RunMode(arguments, longOptions, options, dos, machine, run);
    if (run.notDone) code = kExitNotDone;
  } catch (const ExitRequest& exit) {
    code = exit.code;
  } catch (const std::bad_alloc&) {
    // Too little memory anywhere ends the run as the system's own shortage does; what was taken
    // for the failed step is freed by now, so the message and the screen's write-back still fit.
    code = EndOfMemory(dos);
  }
  // A screen that could not be kept fails a run that went well; any other end keeps its code.
  if (run.screen && !WriteScreenBack(dos, *run.screen, machine) && code == kExitDone) {
    code = kExitNotDone;
  }
  dos.ConsoleFinish();  // what the run wrote is out before the window is held
  if (run.host) {
    try {
      run.host->HoldAfterRun();
    } catch (const ExitRequest&) {
      // A break while the picture is held changes nothing: the run is over.
    }
  }
  dos.HoldBreakSignals();  // nor does one while the program winds down
  return code;
}

}  // namespace rimo::driver
