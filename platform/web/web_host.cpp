// The web host: presentation into the page's canvas, the page's keys, the frame clock, and the
// waits that give the page its turn.
#include "platform/web/web_host.h"

#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>

#include "formats/sjis.h"
#include "formats/utf8.h"
#include "platform/firmware.h"
#include "platform/sdl/screen_pixels.h"

// The page draws the 640 x 400 RGBA pixels at `rgba`.
EM_JS(void, rimo_js_present, (const std::uint8_t* rgba), {
  if (Module.rimoPresent) Module.rimoPresent(HEAPU8.subarray(rgba, rgba + 640 * 400 * 4));
});

namespace rimo::platform {

namespace {

// Ticks per second first, then divided by 1000, so the integer division loses as little as
// possible.
constexpr std::uint64_t kTicksPerMs = kTicksPerFrame * 60 / 1000;  // 60
// A quarter of a second, or 15 frames: CursorShown has the cursor on for one such span and off for
// the next.
constexpr std::uint64_t kBlinkTicks = kTicksPerFrame * 60 / 4;
constexpr const char* kFontFolder = "/font";
// The order is shared with latches_: ArrowIndex gives the index for both. Each code here must be
// known to WebMatrixCode, since UpdateMatrix dereferences its result without a test.
constexpr std::array<std::string_view, 4> kArrowCodes = {"ArrowUp", "ArrowDown", "ArrowLeft",
                                                         "ArrowRight"};

WebHost* gCurrent = nullptr;

std::optional<int> ArrowIndex(std::string_view code) {
  for (std::size_t i = 0; i < kArrowCodes.size(); ++i) {
    if (kArrowCodes[i] == code) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The page's file system holds only the opened files: a folder the copy prompt names is made
// (with those above it), so that the copy lands there and the page can offer it.
void MakeFolders(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.find(':') != std::string::npos) return;
  // The search starts at 1 so that a leading slash names no empty folder. "a/b/c" makes "a", "a/b"
  // and, on the last pass with no slash left, "a/b/c". A folder that exists just makes mkdir fail,
  // which is ignored.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0777);
    if (at == std::string::npos) break;
  }
}

bool IsBreakKey(const WebKey& key) {
  return key.ctrl && (key.code == "KeyC" || key.code == "Pause" || key.key == "Cancel");
}

}  // namespace

// The length test counts bytes: a non-ASCII character takes at least two in UTF-8 and queues
// nothing. With Ctrl held a printable key queues nothing either, but the named keys below still
// queue theirs.
std::optional<std::uint8_t> WebKeyCharacter(const WebKey& key) {
  if (key.key.size() == 1 && key.key[0] >= 0x20 && key.key[0] <= 0x7E) {
    if (key.ctrl) return std::nullopt;
    return static_cast<std::uint8_t>(key.key[0]);
  }
  if (key.key == "Escape") return key_char::kEsc;
  if (key.key == "Enter") return key_char::kEnter;
  if (key.key == "Backspace") return key_char::kBackspace;
  if (key.key == "ArrowUp") return key_char::kUp;
  if (key.key == "ArrowDown") return key_char::kDown;
  if (key.key == "ArrowLeft") return key_char::kLeft;
  if (key.key == "ArrowRight") return key_char::kRight;
  return std::nullopt;
}

std::optional<std::uint8_t> WebMatrixCode(std::string_view code) {
  if (code == "Escape") return key_code::kEsc;
  if (code == "ArrowUp") return key_code::kUp;
  if (code == "ArrowDown") return key_code::kDown;
  if (code == "ArrowLeft") return key_code::kLeft;
  if (code == "ArrowRight") return key_code::kRight;
  if (code == "Enter" || code == "NumpadEnter") return key_code::kEnter;
  if (code == "Backspace") return key_code::kBackspace;
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint8_t>(key_code::kLetterA + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    // Digits are numbered from the 1 key: "Digit1" gives 0, "Digit9" gives 8 and "Digit0" comes
    // last with 9.
    const int digit = code[5] == '0' ? 9 : code[5] - '1';
    return static_cast<std::uint8_t>(key_code::kDigitOne + digit);
  }
  return std::nullopt;
}

WebHost::WebHost(Machine& machine, Dos& dos)
    : machine_(machine), dos_(dos), pixels_(Machine::kScreenPixels) {
  // Set before Present below, which counts its frame from this moment.
  startMs_ = emscripten_get_now();
  std::string error;
  if (!font_.Open(kFontFolder, error)) {
    dos_.ErrorLine("rimo: no font for the text screen (" + error +
                   "); the page shows the graphics only");
  }
  dos_.SetConsoleListener(this);
  dos_.SetConsoleLineInput(this);
  gCurrent = this;
  Present();
}

WebHost::~WebHost() {
  dos_.SetConsoleListener(nullptr);
  dos_.SetConsoleLineInput(nullptr);
  // A host made later may have taken the place already; then it stays.
  if (gCurrent == this) gCurrent = nullptr;
}

WebHost* WebHost::Current() { return gCurrent; }

std::uint64_t WebHost::NowTicks() {
  const double ms = std::max(0.0, emscripten_get_now() - startMs_);
  return static_cast<std::uint64_t>(ms * kTicksPerMs);
}

void WebHost::OnCharacterPoll(Machine&, bool characterWaiting) {
  dos_.CheckBreak();
  PresentIfDue();
  for (Latch& latch : latches_) {
    // An arrow's latch ends here once a matrix poll has shown it, so a tap reads as held in every
    // matrix poll up to the next character poll. One not yet shown is kept.
    if (latch.shown) latch = Latch{};
  }
  // The second empty poll within one frame is taken for a waiting loop. Polls at frame 100 and
  // again at 100 sleep until 101; as the frame is noted after the wait, the next empty poll in 101
  // sleeps until 102.
  if (!characterWaiting && lastCharacterPollFrame_ == Frame()) {
    WaitForNextFrame();
    dos_.CheckBreak();
  }
  lastCharacterPollFrame_ = Frame();
}

void WebHost::OnMatrixPoll(Machine&) {
  dos_.CheckBreak();
  PresentIfDue();
  UpdateMatrix();
}

// The program waits for a retrace by reading the status port in a loop; the host sleeps through
// the part of the frame where the bit cannot change, and the page has its turn meanwhile.
void WebHost::OnRetracePoll(Machine&) {
  dos_.CheckBreak();
  PresentIfDue();
  const std::uint64_t now = NowTicks();
  const std::uint64_t phase = now % kTicksPerFrame;
  // The retrace fills the first kRetraceTicks of a frame, so the bit next changes at its end or,
  // after that, at the start of the next frame.
  const std::uint64_t change =
      now - phase + (phase < kRetraceTicks ? kRetraceTicks : kTicksPerFrame);
  // Wakes about 1 ms early and leaves the rest to the program's own loop. With 300 ticks to go it
  // sleeps 240, which is 4 ms; with 120 or fewer it does not sleep.
  if (change - now > 2 * kTicksPerMs) SleepTicks(change - now - kTicksPerMs);
}

void WebHost::SleepTicks(std::uint64_t ticks) {
  // Rounded down to whole milliseconds, but at least 1. KeyEvent can run during this sleep, so the
  // key state may differ afterwards.
  emscripten_sleep(static_cast<unsigned>(std::max<std::uint64_t>(1, ticks / kTicksPerMs)));
}

void WebHost::WaitForNextFrame() {
  const std::uint64_t next = (Frame() + 1) * kTicksPerFrame;
  for (;;) {
    const std::uint64_t now = NowTicks();
    if (now >= next || dos_.BreakRequested()) break;
    // Rounded up, so that the sleep does not end just short of the frame: 61 ticks left become
    // 120, or 2 ms. The loop checks the clock again in any case.
    SleepTicks(next - now + kTicksPerMs - 1);
  }
  PresentIfDue();
}

// The last screen, without the cursor: the program no longer waits for anything.
void WebHost::HoldAfterRun() {
  ended_ = true;
  Present();
}

void WebHost::KeyEvent(const WebKey& key) {
  if (key.down && IsBreakKey(key)) {
    dos_.RequestBreak();
    return;
  }
  if (typing_) {
    // While a line is typed its keys stay out of the machine's character queue; the matrix below
    // still follows them.
    if (key.down) lineKeys_.push_back(key);
  } else if (key.down) {
    if (const std::optional<std::uint8_t> character = WebKeyCharacter(key))
      machine_.QueueCharacter(*character);
  }
  if (const std::optional<std::uint8_t> code = WebMatrixCode(key.code)) {
    held_.set(*code, key.down);
  }
  // Latched on the first press alone: a tap released before the next matrix poll is still seen,
  // and auto-repeat does not renew it.
  if (key.down && !key.repeat) {
    if (const std::optional<int> arrow = ArrowIndex(key.code)) latches_[*arrow] = Latch{true, false};
  }
}

void WebHost::UpdateMatrix() {
  // A copy, so that a latched arrow does not stay in held_ after its key is up.
  std::bitset<128> down = held_;
  for (std::size_t i = 0; i < kArrowCodes.size(); ++i) {
    Latch& latch = latches_[i];
    latch.shown = latch.shown || latch.pending;
    if (latch.pending) down.set(*WebMatrixCode(kArrowCodes[i]));
  }
  // Must list every code WebMatrixCode can return, or a held key would not reach the machine. Each
  // is reported up as well as down, which is how releases arrive.
  static const std::vector<std::uint8_t> followed = [] {
    std::vector<std::uint8_t> codes = {key_code::kEsc,   key_code::kUp,    key_code::kDown,
                                       key_code::kLeft,  key_code::kRight, key_code::kEnter,
                                       key_code::kBackspace};
    for (int i = 0; i < 26; ++i) codes.push_back(static_cast<std::uint8_t>(key_code::kLetterA + i));
    for (int i = 0; i < 10; ++i) codes.push_back(static_cast<std::uint8_t>(key_code::kDigitOne + i));
    return codes;
  }();
  for (std::uint8_t code : followed) machine_.SetKeyDown(code, down[code]);
}

bool WebHost::CursorShown() {
  const bool visible = machine_.Text().CursorVisible() || typing_;
  return !ended_ && visible && font_.IsOpen() && NowTicks() / kBlinkTicks % 2 == 0;
}

bool WebHost::TextChanged() {
  // The blink counts as a change, so the cursor keeps blinking while the text stands still.
  return machine_.Text().Generation() != shownText_ || CursorShown() != shownCursor_;
}

void WebHost::PresentIfDue() {
  const bool changed = machine_.Generation() != shownGeneration_ || TextChanged();
  // A change later in a frame already presented is not lost: the shown values still differ, and a
  // poll in a later frame presents it.
  if (changed && lastPresentFrame_ != Frame()) Present();
}

void WebHost::Present() {
  // Read once, so that the cursor drawn and the one recorded agree even if the blink turns over
  // meanwhile.
  const bool cursor = CursorShown();
  ExpandScreen(machine_, pixels_.data(), kScreenWidth);
  if (font_.IsOpen()) DrawTextPlane(machine_.Text(), font_, cursor, pixels_.data(), kScreenWidth);
  // ARGB words to the canvas's R, G, B, A bytes.
  for (std::uint32_t& p : pixels_)
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
  // In little-endian memory 0xFF112233 has become 0xFF332211, the bytes 11 22 33 FF.
  rimo_js_present(reinterpret_cast<const std::uint8_t*>(pixels_.data()));
  shownGeneration_ = machine_.Generation();
  shownText_ = machine_.Text().Generation();
  shownCursor_ = cursor;
  lastPresentFrame_ = Frame();
}

void WebHost::OnConsoleWrite(std::string_view bytes, ConsoleOrigin origin) {
  machine_.Text().Write(bytes, origin);
}

void WebHost::OnErrorLine(std::string_view line) { ShowErrorLine(machine_.Text(), line); }

std::string WebHost::ReadConsoleLine() {
  // Clears typing_ however the function is left, an exception included; otherwise later keys would
  // go on collecting in lineKeys_.
  struct Typing {
    bool& flag;
    explicit Typing(bool& f) : flag(f) { flag = true; }
    ~Typing() { flag = false; }
  } typing(typing_);
  lineKeys_.clear();
  TypedLine line(machine_.Text());
  while (!line.Done()) {
    dos_.CheckBreak();
    PresentIfDue();
    if (lineKeys_.empty()) {
      SleepTicks(kTicksPerFrame);
      continue;
    }
    // Copied, since pop_front destroys the element.
    const WebKey key = lineKeys_.front();
    lineKeys_.pop_front();
    EditLine(key, line);
  }
  lineKeys_.clear();
  MakeFolders(line.Text());
  return line.Text();
}

void WebHost::EditLine(const WebKey& key, TypedLine& line) {
  if (key.key == "Backspace") {
    line.Backspace();
    return;
  }
  if (key.key == "Enter") {
    line.Enter();
    return;
  }
  // A key that types one character (in UTF-8): echoed as the window echoes text input.
  if (key.ctrl || key.key.empty() || Utf8CharLength(key.key) != key.key.size()) return;
  // Compared as unsigned: the lead byte of a UTF-8 character could be negative as a char and would
  // be dropped as a control code.
  if (static_cast<unsigned char>(key.key[0]) < 0x20) return;
  line.Type(key.key);
}

std::unique_ptr<Host> MakeWebHost(Machine& machine, Dos& dos) {
  return std::make_unique<WebHost>(machine, dos);
}

}  // namespace rimo::platform
