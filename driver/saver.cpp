#include "driver/saver.h"

#include <cstdint>
#include <string>

#include "display/pi/pi_encoder.h"
#include "codec/pi_format.h"
#include "display/line_transfer.h"
#include "driver/path_split.h"
#include "platform/firmware.h"

namespace rimo::driver {

namespace {

// Console texts (Shift-JIS).
constexpr std::string_view kRangeLine = "  \x94\xcd\x88\xcd  :(";             // "  範囲  :("
constexpr std::string_view kNoComment = "\x83\x52\x83\x81\x83\x93\x83\x67\x96\xb3\x82\xb5";  // "コメント無し"
constexpr std::string_view kComment = "\x83\x52\x83\x81\x83\x93\x83\x67:";    // "コメント:"
constexpr std::string_view kPalette = "\x83\x70\x83\x8c\x83\x62\x83\x67:";    // "パレット:"
constexpr std::string_view kHardwarePalette =
    "\x83\x6e\x81\x5b\x83\x68\x83\x70\x83\x8c\x83\x62\x83\x67";             // "ハードパレット"

void WriteRangeLine(platform::Dos& dos, const Settings& s) {
  std::string line(kRangeLine);
  line += std::to_string(s.x1) + "," + std::to_string(s.y1) + "," + std::to_string(s.x2) + "," +
          std::to_string(s.y2) + ")";
  line += platform::kLineEnd;
  dos.ConsoleWrite(line);
}

void WriteCommentLine(platform::Dos& dos, const Settings& s) {
  std::string line;
  if (s.comment.Empty()) {
    line = kNoComment;
  } else {
    line = kComment;
    line += s.comment.View();
  }
  line += platform::kLineEnd;
  dos.ConsoleWrite(line);
}

// The palette from an open ".rgb" file: 48 levels of 0 to 15, each moved to the high four bits.
// A short file or a failed read ends the run.
void ReadRgbFile(platform::Dos& dos, platform::FileHandle handle, codec::Palette& palette) {
  std::size_t got = 0;
  const std::uint16_t error = dos.Read(handle, palette.data(), palette.size(), got);
  if (error != 0 || got < palette.size()) {
    dos.Close(handle);
    dos.Fatal(error != 0 ? error : platform::dos_error::kShortBlockRead, "RunSave.ReadRgb");
  }
  if (const std::uint16_t closeError = dos.Close(handle); closeError != 0) {
    dos.Fatal(closeError, "RunSave.CloseRgb");
  }
  for (std::uint8_t& level : palette) level = static_cast<std::uint8_t>(level * 16);
}

// The palette registers as the palette ports give them back: red, green, blue per entry.
void ReadHardwarePalette(platform::Firmware& firmware, codec::Palette& palette) {
  for (std::uint8_t i = 0; i < 16; ++i) {
    firmware.OutPort(platform::port::kPaletteNumber, i);
    palette[3 * i] = firmware.InPort(platform::port::kPaletteRed);
    palette[3 * i + 1] = firmware.InPort(platform::port::kPaletteGreen);
    palette[3 * i + 2] = firmware.InPort(platform::port::kPaletteBlue);
  }
}

void FindPalette(Context& context, std::string_view fileName, codec::Palette& palette) {
  platform::Dos& dos = context.dos;
  // The ".rgb" file the viewer's /r writes for this name.
  const std::string rgbName = WithExtension(fileName, "rgb");
  std::string line(kPalette);
  platform::FileHandle handle = 0;
  if (dos.Open(rgbName, handle) == 0) {
    ReadRgbFile(dos, handle, palette);
    dos.ConsoleWrite(kPalette);
    dos.ConsoleWrite(rgbName, platform::ConsoleOrigin::kName);
  } else {
    ReadHardwarePalette(context.firmware, palette);
    dos.ConsoleWrite(std::string(kPalette) + std::string(kHardwarePalette));
  }
  dos.ConsoleWrite(platform::kLineEnd);
}

}  // namespace

void RunSave(Context& context, std::string_view fileName) {
  const Settings& s = context.settings;
  WriteRangeLine(context.dos, s);
  WriteCommentLine(context.dos, s);
  codec::Palette palette{};
  FindPalette(context, fileName, palette);

  // Width and height in 16 bits, as the subtraction gives them.
  const auto width = static_cast<std::uint16_t>(s.x2 - s.x1 + 1);
  const auto height = static_cast<std::uint16_t>(s.y2 - s.y1 + 1);
  display::ScreenSource source(context.firmware);
  const std::uint16_t status = codec::PiEncode(
      context.dos, fileName, *s.workArea, s.memoryParagraphs, s.x1, s.y1, width, height,
      static_cast<std::uint8_t>(s.lineMode & 0xFF), palette.data(), s.comment.View(), source);
  if (status != 0) {
    context.dos.ConsoleWrite("save error\r\n");
    context.notDone = true;
  }
}

}  // namespace rimo::driver
