#include "driver/documents.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/keyboard.h"
#include "display/palette.h"
#include "driver/path_split.h"
#include "platform/error_line.h"
#include "platform/exit.h"

namespace rimo::driver {

namespace {

constexpr std::string_view kCopyPrompt = "\x83\x52\x83\x73\x81\x5b\x90\xe6 : ";  // "コピー先 : "

constexpr std::uint8_t kDocumentBrightness = 40;
constexpr std::uint8_t kPromptBrightness = 50;
constexpr std::uint16_t kPageRows = 24;
constexpr std::size_t kRowBytes = 80;
constexpr std::size_t kLineBytes = 255;

constexpr char kEndOfText = 0x1A;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// A document read as DOS text: lines end at CR, CR LF or a lone LF; 0x1A or the physical end
// ends the text. A line keeps its first 255 bytes, the rest of it is skipped.
class TextReader {
 public:
  TextReader(platform::Dos& dos, platform::FileHandle handle) : dos_(dos), handle_(handle) {}

  bool Ended() {
    const int c = Peek();
    return c < 0 || c == kEndOfText;
  }

  std::string ReadLine() {
    std::string line;
    for (int c = Peek(); c >= 0 && c != kEndOfText && c != kCr && c != kLf; c = Peek()) {
      if (line.size() < kLineBytes) line.push_back(static_cast<char>(c));
      ++position_;
    }
    const int end = Peek();
    if (end == kCr) {
      ++position_;
      if (Peek() == kLf) ++position_;
    } else if (end == kLf) {
      ++position_;
    }
    return line;
  }

 private:
  // The next byte, or -1 at the physical end of the file.
  int Peek() {
    if (position_ == filled_) {
      if (atEnd_) return -1;
      Fill();
      if (filled_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[position_]);
  }

  void Fill() {
    position_ = 0;
    filled_ = 0;
    std::size_t got = 0;
    const std::uint16_t error = dos_.Read(handle_, buffer_.data(), buffer_.size(), got);
    if (error != 0) {
      dos_.Close(handle_);
      dos_.Fatal(error, "ShowDocument.Read");
    }
    filled_ = got;
    atEnd_ = got < buffer_.size();
  }

  platform::Dos& dos_;
  platform::FileHandle handle_;
  std::array<char, 512> buffer_{};
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool atEnd_ = false;
};

// The pager waits with the page on the console.
void WaitKeyShown(Context& context) {
  context.dos.ConsoleFlush();
  display::WaitKey(context.firmware);
}

// Asks for the copy destination once; false when the answer was empty.
bool AskDestination(Context& context) {
  Settings& settings = context.settings;
  display::SetBrightness(context.firmware, context.codec, kPromptBrightness);
  context.dos.ConsoleWrite(kCopyPrompt);
  context.dos.ConsoleFlush();
  // Read no further than one byte past the longest name the system opens: a longer answer (or
  // an endless one) ends the run there.
  settings.copyDestination = context.dos.ConsoleReadLine(kLongestPath + 1);
  if (settings.copyDestination.size() > kLongestPath) {
    platform::ErrorLine("the copy destination is too long (more than " +
                        std::to_string(kLongestPath) + " bytes)");
    EndRun(kExitNotDone);
  }
  if (settings.copyDestination.empty()) return false;
  if (settings.copyDestination.back() != '/') settings.copyDestination.push_back('/');
  RequireOpenableLength(settings.copyDestination, "copy destination");
  return true;
}

// A copy's names are joined whole: a cut at 255 bytes could give two long names one copy.
std::string Joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string joined(a);
  joined.append(b);
  joined.append(c);
  return joined;
}

void CloseOrFail(platform::Dos& dos, platform::FileHandle handle, std::string_view location) {
  if (const std::uint16_t error = dos.Close(handle); error != 0) dos.Fatal(error, location);
}

// Copies the bytes in blocks of `blockBytes`; a failed read or write, or a short write, drops the
// copy (the old destination stays as it was) and ends the run.
void CopyBlocks(platform::Dos& dos, platform::FileHandle from, platform::FileHandle to,
                std::size_t blockBytes) {
  std::vector<std::uint8_t> buffer(blockBytes);
  for (;;) {
    std::size_t got = 0;
    if (const std::uint16_t error = dos.Read(from, buffer.data(), buffer.size(), got);
        error != 0) {
      dos.Discard(to);
      dos.Close(from);
      dos.Fatal(error, "CopyFileKeepTime.Read");
    }
    if (got == 0) return;
    std::size_t written = 0;
    const std::uint16_t error = dos.Write(to, buffer.data(), got, written);
    if (error != 0 || written != got) {
      dos.Discard(to);
      dos.Close(from);
      dos.Fatal(error != 0 ? error : platform::dos_error::kShortBlockWrite,
                "CopyFileKeepTime.Write");
    }
  }
}

// The source's modification time exactly (the old file system kept two seconds).
void CopyTime(platform::Dos& dos, platform::FileHandle from, platform::FileHandle to) {
  if (const std::uint16_t error = dos.CopyFileTime(from, to); error != 0) {
    dos.Discard(to);
    dos.Close(from);
    dos.Fatal(error, "CopyFileKeepTime.SetTime");
  }
}

}  // namespace

void ShowDocument(Context& context, std::string_view name) {
  platform::Dos& dos = context.dos;
  platform::FileHandle handle = 0;
  if (dos.Open(name, handle) != 0) return;
  dos.ConsoleWrite(display::console::kClearDocument);
  dos.ConsoleFlush();
  display::SetBrightness(context.firmware, context.codec, kDocumentBrightness);

  std::uint16_t rows = 0;
  TextReader reader(dos, handle);
  while (!reader.Ended()) {
    const std::string line = reader.ReadLine();
    rows = static_cast<std::uint16_t>(rows + 1 + line.size() / kRowBytes);
    if (rows > kPageRows) {
      rows = 1;
      WaitKeyShown(context);
    }
    dos.ConsoleWrite(line, platform::ConsoleOrigin::kFileText);
    dos.ConsoleWrite(platform::kLineEnd);
  }
  CloseOrFail(dos, handle, "ShowDocument.Close");
  WaitKeyShown(context);
}

void CopyImageWithDocument(Context& context, std::string_view imageName) {
  Settings& settings = context.settings;
  if (settings.copyDestination.empty() && !AskDestination(context)) return;
  const PathParts parts = SplitPath(imageName);
  const std::string& destination = settings.copyDestination;
  CopyFileKeepTime(context, imageName, Joined(destination, parts.name, parts.extension));
  CopyFileKeepTime(context, WithExtension(imageName, "doc"),
                   Joined(destination, parts.name, ".doc"));
}

void CopyFileKeepTime(Context& context, std::string_view source, std::string_view destination) {
  platform::Dos& dos = context.dos;
  platform::FileHandle from = 0;
  if (dos.Open(source, from) != 0) return;
  // A copy onto the source itself would empty it: there is nothing to do.
  if (dos.SameFile(from, destination)) {
    dos.Close(from);
    return;
  }
  platform::FileHandle to = 0;
  if (const std::uint16_t error = dos.CreateCopy(destination, from, to); error != 0) {
    dos.Close(from);
    dos.Fatal(error, "CopyFileKeepTime.Create");
  }
  CopyBlocks(dos, from, to, context.settings.memoryParagraphs);
  // The time goes on the new file before Close renames it into place.
  CopyTime(dos, from, to);
  CloseOrFail(dos, from, "CopyFileKeepTime.CloseSource");
  CloseOrFail(dos, to, "CopyFileKeepTime.CloseDestination");
}

}  // namespace rimo::driver
