/*
 * Decodes Pi pictures one after another, shows them and lets keys steer the wait: arrows scroll, B
 * brings back the picture before, D and C go to the document and the copy. Both entry points probe
 * the machine, write the viewer-on sequence, hand names through ViewNamedImage to ViewImage, and
 * finish in EndViewer. ViewImage decodes with the work area held in the settings; the scroller and
 * the palette writer use that same area, so they must run after a decode. The previous picture's
 * name is kept between turns for B, and failures are recorded in notDone.
 */
#include "driver/viewer.h"

#include <array>
#include <cstdint>
#include <string>

#include "display/pi/pi_decoder.h"
#include "codec/pi_format.h"
#include "display/keyboard.h"
#include "display/line_transfer.h"
#include "display/palette.h"
#include "display/scrolling.h"
#include "driver/documents.h"
#include "driver/path_split.h"
#include "driver/picture_problem.h"
#include "platform/firmware.h"
#include "platform/error_line.h"

namespace rimo::driver {

namespace {

// Console texts (Shift-JIS).
constexpr std::string_view kNotPiLine =
    "Pi\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\r\n";  // "Piではありません"
constexpr std::string_view kNot16ColoursLine =
    "256\x90\x46\x82\xcd\x83\x54\x83\x7c\x81\x5b\x83\x67\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9"
    "\x82\xf1\r\n";  // "256色はサポートしていません"
constexpr std::string_view kErrorLine =
    "\x83\x47\x83\x89\x81\x5b\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\r\n";
// "エラーが発生しました"

constexpr std::uint8_t kSearchAttributes = 0x3F;  // every kind of entry, directories included
constexpr std::uint8_t kDirectVramInfo = 0x51;     // machine information byte 0, bit 3 cleared
constexpr int kRetracesPerWaitUnit = 6;

bool IsArrowCharacter(std::uint8_t key) { return key >= 0x1C && key <= 0x1F; }
// `letter` must be a capital: the second comparison derives its lower-case form, so 'B' matches
// both 42h and 62h.
bool IsKey(std::uint8_t key, char letter) {
  return key == static_cast<std::uint8_t>(letter) ||
         key == static_cast<std::uint8_t>(letter - 'A' + 'a');
}

bool ProbeDirectVram(platform::Firmware& firmware) {
  std::array<std::uint8_t, platform::kMachineInfoBytes> info{};
  firmware.ReadMachineInfo(info.data());
  // Two values pass, 51h and 59h, since 59h with bit 3 masked out is 51h. The answer is kept in
  // the context and handed to each scroller.
  return (info[0] & ~0x08) == kDirectVramInfo;
}

void WriteFlushed(platform::Dos& dos, std::string_view bytes) {
  dos.ConsoleWrite(bytes);
  dos.ConsoleFlush();
}

// Callers take 0 as success and any other status as failure. Only the low bytes of brightness and
// options are passed on, so 164h would arrive as 64h.
std::int16_t Decode(Context& context, std::string_view name) {
  Settings& s = context.settings;
  display::ScreenSink sink(context.firmware);
  return codec::PiDecode(context.codec, context.dos, name, *s.workArea, s.memoryParagraphs, s.x1,
                         s.y1, static_cast<std::uint8_t>(s.brightness & 0xFF),
                         static_cast<std::uint8_t>(s.decodeOptions & 0xFF), sink);
}

// A status without a text of its own gets the general one. Each text ends in CR LF, so it also
// closes the console line that ViewNamedImage left open.
std::string_view FailureLine(std::int16_t status) {
  if (status == codec::kNotPi) return kNotPiLine;
  if (status == codec::kNot16Colours) return kNot16ColoursLine;
  return kErrorLine;
}

// Waits for a command key while the arrows scroll; returns the key that ended the wait.
std::uint8_t WaitForCommand(Context& context, display::Scroller& scroller,
                            display::ScrollView& view, std::uint8_t key) {
  WriteFlushed(context.dos, display::console::kClearText);
  do {
    scroller.ScrollPass(view);
    // Waits a retrace only when the picture can scroll sideways and the last key was not 0. The
    // caller's key counts just here, on the first pass: the read below replaces it, so a D struck
    // during decoding starts the wait but opens no document.
    if (view.maxColumn > 0 && key != 0) display::WaitRetrace(context.firmware);
    key = display::ReadKeyNoWait(context.firmware);
  } while (key == 0 || IsArrowCharacter(key));
  return key;
}

// The image's palette as the ".rgb" file keeps it: the high four bits of each component.
void WriteRgbFile(Context& context, const std::string& rgbName) {
  platform::Dos& dos = context.dos;
  std::array<std::uint8_t, codec::kPaletteBytes> levels{};
  const std::uint8_t* palette = context.settings.workArea->Decoder().palette;
  // A component of B7h is stored as 0Bh, still one byte each.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = palette[i] >> 4;

  platform::FileHandle handle = 0;
  // The steps below count on Fatal not returning; otherwise a failed create would go on to write
  // through handle 0.
  if (const std::uint16_t error = dos.CreateAtomic(rgbName, handle); error != 0) {
    dos.Fatal(error, "ViewImage.CreateRgb");
  }
  std::size_t written = 0;
  const std::uint16_t error = dos.Write(handle, levels.data(), levels.size(), written);
  // A DOS write can report no error and still store fewer bytes, as on a full disk, so the count
  // is checked too. The file is discarded before Fatal ends the run.
  if (error != 0 || written != levels.size()) {
    dos.Discard(handle);
    dos.Fatal(error != 0 ? error : platform::dos_error::kShortBlockWrite, "ViewImage.WriteRgb");
  }
  if (const std::uint16_t closeError = dos.Close(handle); closeError != 0) {
    dos.Fatal(closeError, "ViewImage.CloseRgb");
  }
}

void Pause(Context& context) {
  // Ten units give 60 retraces. The product is cut to 16 bits: 5461 units make 32766, but 5462
  // make 32772, which turns negative and, like zero, gives no wait.
  const auto retraces =
      static_cast<std::int16_t>(context.settings.waitUnits * kRetracesPerWaitUnit);
  for (std::int16_t i = 0; i < retraces; ++i) display::WaitRetrace(context.firmware);
}

// The picture on screen, its scroll into view and its key wait, with B bringing back the
// previous image as often as it is pressed. False when the previous image cannot be shown: the
// turn then ends at once.
bool ShowAndWait(Context& context, std::string_view name, const std::string& document,
                 std::uint8_t key, bool& showingPrevious) {
  const Settings& s = context.settings;
  for (;;) {
    if (IsKey(key, 'B')) {
      context.dos.PictureOnShow(context.previousShownName);
      if (Decode(context, s.previousName) != 0) {
        // Pressed before any other picture was shown, B has nothing to bring back.
        if (!s.previousName.empty()) context.notDone = true;
        return false;
      }
      showingPrevious = true;
    }
    display::Scroller scroller(context.firmware, *s.workArea, context.directVram);
    display::ScrollView view;
    scroller.ComputeScrollRange(view);
    view.row = 0;
    view.column = 0;
    scroller.InitialScroll(view);

    // Without KeyWait the turn moves on at once, unless a key was already struck; that key holds
    // the picture until another command key comes. After B the key is not 0, so the previous image
    // gets its wait either way.
    if (key == 0 && !(s.flags & KeyWait)) return true;
    key = WaitForCommand(context, scroller, view, key);
    // The key stays B, so the top of the loop decodes the previous image, and a fresh scroller and
    // view start from the top left.
    if (IsKey(key, 'B')) continue;
    if (IsKey(key, 'D')) {
      ShowDocument(context, document);
    } else if (IsKey(key, 'C')) {
      CopyImageWithDocument(context, name);
    }
    return true;
  }
}

// The image's line on the console (its name as shown, then its comment) and the image.
void ViewNamedImage(Context& context, std::string_view shownName, std::string_view name) {
  context.dos.ConsoleWrite(display::console::kClearText);
  context.dos.ConsoleWrite(shownName, platform::ConsoleOrigin::kName);
  WriteFlushed(context.dos, "\t");
  ViewImage(context, name, shownName);
}

// The console's short line, and the reason on standard error (and the text screen).
void ReportFailure(Context& context, std::string_view name, std::int16_t status) {
  WriteFlushed(context.dos, FailureLine(status));
  context.dos.ErrorLine("rimo: " + std::string(name) + ": " +
                        PictureProblem(context.dos, name, status));
}

void EndViewer(Context& context) {
  // The final brightness is set only in runs that wait for keys; other runs leave it as the last
  // picture had it.
  if (context.settings.flags & KeyWait) {
    display::SetBrightness(context.firmware, context.codec,
                           static_cast<std::uint8_t>(context.settings.finalBrightness & 0xFF));
  }
  WriteFlushed(context.dos, display::console::kViewerOff);
}

}  // namespace

void RunViewer(Context& context, std::string_view pattern) {
  platform::Dos& dos = context.dos;
  context.directVram = ProbeDirectVram(context.firmware);
  // The search yields bare entry names, so the pattern's folder part is put in front of each one
  // before it is opened.
  const std::string_view directory = pattern.substr(0, DirectoryPartLength(pattern));

  platform::Search search;
  bool found = dos.FindFirst(pattern, kSearchAttributes, search) == 0;
  if (!found) {
    dos.ErrorLine("rimo: no file matches '" + std::string(pattern) + "'");
    context.notDone = true;
  }
  WriteFlushed(dos, display::console::kViewerOn);
  // Esc is tested between pictures, by whether it is held down at that moment. With no match the
  // loop is skipped, yet the viewer-on and viewer-off sequences are still written as a pair.
  while (found && !display::IsKeyDown(context.firmware, platform::key_code::kEsc)) {
    std::string name(directory);
    name.append(search.name);
    ViewNamedImage(context, search.name, name);
    found = dos.FindNext(search) == 0;
  }
  EndViewer(context);
}

void RunViewerOnFile(Context& context, std::string_view name) {
  context.directVram = ProbeDirectVram(context.firmware);
  WriteFlushed(context.dos, display::console::kViewerOn);
  ViewNamedImage(context, name, name);
  EndViewer(context);
}

void ViewImage(Context& context, std::string_view name, std::string_view shownName) {
  Settings& s = context.settings;
  const std::string document = WithExtension(name, "doc");
  bool showingPrevious = false;
  // If B is pressed at picture 2, picture 1 is shown; the next command key other than B ends that
  // wait, and the loop decodes picture 2 again. A round without B leaves the loop.
  do {
    if (s.flags & ClearFirst) display::ClearScreen(context.firmware);
    context.dos.PictureOnShow(shownName);
    if (const std::int16_t status = Decode(context, name); status != 0) {
      ReportFailure(context, name, status);
      context.notDone = true;
      return;
    }
    WriteFlushed(context.dos, platform::kLineEnd);
    // Picks up a key struck while the picture was decoding, so an early B goes straight to the
    // previous image.
    const std::uint8_t key = display::ReadKeyNoWait(context.firmware);
    showingPrevious = false;
    if (!ShowAndWait(context, name, document, key, showingPrevious)) return;

    if (s.flags & ShowDoc) ShowDocument(context, document);
    if (s.flags & WriteRgb) WriteRgbFile(context, WithExtension(name, "rgb"));
    Pause(context);
  } while (showingPrevious);
  // Reached only by a completed turn, so a picture that failed to decode does not become the one B
  // brings back. Both names must change together: one is decoded, the other is shown.
  s.previousName = name;
  context.previousShownName = shownName;
}

}  // namespace rimo::driver
