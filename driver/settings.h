// The run's settings and the driver's state carried from image to image, and the context object
// that holds everything the program keeps for the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "display/pi/work_area.h"
#include "platform/dos/dos.h"
#include "platform/firmware.h"
#include "platform/short_string.h"

namespace rimo::driver {

// Bits of Settings::flags.
constexpr std::uint16_t KeyWait = 0x0001;
constexpr std::uint16_t ClearFirst = 0x0002;
constexpr std::uint16_t ShowDoc = 0x0004;
constexpr std::uint16_t WriteRgb = 0x0008;
constexpr std::uint16_t SaveMode = 0x0080;

struct Settings {
  std::int16_t brightness = 100;
  std::int16_t finalBrightness = 0;
  std::uint16_t flags = 0;
  std::uint16_t decodeOptions = 15;
  std::uint16_t lineMode = 0;
  std::int16_t x1 = -1;
  std::int16_t y1 = -1;
  std::int16_t x2 = 639;
  std::int16_t y2 = 399;
  std::int16_t waitUnits = 0;
  std::uint16_t memoryParagraphs = 0;
  std::string copyDestination;  // names are whole, up to the system's path limit
  ShortString<80> comment;
  codec::WorkArea* workArea = nullptr;
  std::string previousName;
  std::string fileName;
};

struct Context {
  Context(platform::Dos& d, platform::Firmware& f) : dos(d), firmware(f) {}
  Settings settings;
  platform::Dos& dos;
  platform::Firmware& firmware;
  codec::DecodeContext codec;
  bool directVram = false;  // set by the viewer from the machine information
  std::string previousShownName;  // settings.previousName as its name line showed it
  // Something asked for was not done (a file not shown, a save that failed): the run then ends
  // with exit status 1.
  bool notDone = false;
};

}  // namespace rimo::driver
