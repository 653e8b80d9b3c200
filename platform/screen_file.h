// The emulated screen outlives the program as a 640 x 400 palette PNG: loaded at start, written
// back atomically when a run changed it.
#pragma once

#include <string>

#include "platform/dos.h"
#include "platform/machine/machine.h"

namespace rimo::platform {

enum class ScreenLoad {
  kLoaded,   // video memory and palette registers now hold the file's picture and PLTE
  kMissing,  // no file: black screen, the default palette
  kDamaged,  // a file that is not a 16-colour 640 x 400 PNG: black screen; never overwrite it
};

// RIMO_SCREEN, else $XDG_STATE_HOME/rimo/screen.png, else ~/.local/state/rimo/screen.png.
std::string ScreenFilePath(const Dos& dos);

ScreenLoad LoadScreen(const std::string& path, Machine& machine, std::string& error);
// Temporary file in the same folder (created with its folders), fsync, rename.
bool SaveScreen(const std::string& path, const Machine& machine, std::string& error);

}  // namespace rimo::platform
