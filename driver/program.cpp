#include "driver/program.h"

#include <cstdio>
#include <optional>
#include <string>

#include "driver/command_line.h"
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

void WriteScreenBack(platform::Dos& dos, const ScreenState& state,
                     const platform::Machine& machine) {
  if (!state.writable || !machine.Changed()) return;
  std::string error;
  if (!platform::SaveScreen(state.path, machine, error)) {
    ReportScreenProblem(dos, "screen file " + state.path + " not written: " + error);
  }
}

// The viewer's host stays after the run for its hold; the saver has none.
struct Run {
  std::optional<ScreenState> screen;
  std::unique_ptr<platform::Host> host;
};

void RunMode(const std::vector<std::string>& arguments, const ProgramOptions& options,
             platform::Dos& dos, platform::Machine& machine, Run& run) {
  Context context(dos, machine);
  Settings& settings = context.settings;
  ParseCommandLine(arguments, dos, settings);

  codec::WorkArea workArea(options.workAreaParagraphs);
  settings.memoryParagraphs = workArea.Paragraphs();
  settings.workArea = &workArea;

  run.screen = LoadScreenFile(dos, machine);
  if (settings.flags & SaveMode) {
    RunSave(context, settings.fileName.View());
  } else {
    run.host = options.makeViewerHost ? options.makeViewerHost(machine, dos)
                                      : platform::MakeHeadlessHost(machine, dos);
    machine.SetHost(run.host.get());
    RunViewer(context, settings.fileName.View());
  }
  dos.ConsoleFlush();
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, ProgramOptions options) {
  platform::Dos dos(options.dos);
  platform::Machine machine;
  Run run;
  int code = 0;
  try {
    RunMode(arguments, options, dos, machine, run);
  } catch (const ExitRequest& exit) {
    code = exit.code;
  }
  if (run.screen) WriteScreenBack(dos, *run.screen, machine);
  dos.ConsoleFinish();  // what the run wrote is out before the window is held
  if (run.host) {
    try {
      run.host->HoldAfterRun();
    } catch (const ExitRequest&) {
      // A break while the picture is held changes nothing: the run is over.
    }
  }
  return code;
}

}  // namespace rimo::driver
