// The emulated screen outlives the program as a 640 x 400 palette PNG: loaded at start, written
// back atomically when a run changed it.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

namespace rimo::platform {

enum class ScreenLoad {
  kLoaded,   // video memory and palette registers now hold the file's picture and PLTE
  kMissing,  // no file: black screen, the default palette
  kDamaged,  // a file that is not a 16-colour 640 x 400 PNG: black screen; never overwrite it
};

// RIMO_SCREEN, else $XDG_STATE_HOME/rimo/screen.png, else ~/.local/state/rimo/screen.png.
std::string ScreenFilePath(const Dos& dos);

// Never writes the file. For kDamaged, `error` is one line: the path and why it was refused.
// Whatever the result, the machine's Changed() is clear afterwards, so that only what the run
// itself does to the screen counts as a change.
ScreenLoad LoadScreen(const std::string& path, Machine& machine, std::string& error);
enum class ScreenSave {
  kSaved,    // the file holds the screen
  kNoPlace,  // no path (HOME is not set)
  kFailed,   // the folder or the file could not be written; any old file is left as it was
};

// A locked temporary file in the same folder (created with its folders, mode 0700), fsync,
// rename, fsync of the folder. Unless kSaved, `error` is one line: what failed and why.
ScreenSave SaveScreen(const std::string& path, const Machine& machine, std::string& error);
// Any other file of the run's state written the same way (its folders made, then atomically).
bool WriteStateFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace rimo::platform
