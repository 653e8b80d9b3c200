/*
 * Rendering works a byte at a time: Feed hands each byte to the scanner, whose verdict sends it to
 * TextByte, to Sequence or nowhere, and Character writes finished characters in the mode's
 * encoding. A waiting lead byte, a partial sequence and the colour and cursor flags live on
 * between calls, so calls must follow the order of the output, with End last.
 */
#include "platform/dos/console_render.h"

namespace rimo::platform {

namespace {

constexpr std::string_view kClearHome = "\x1b[2J\x1b[H";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetColours = "\x1b[0m";

bool IsKeptControl(unsigned char b) { return b == '\r' || b == '\n' || b == '\t' || b == '\b'; }

// ESC "[" followed by digits and ";" only, ended by "m".
bool IsSgr(std::string_view sequence) {
  // The shortest match is ESC "[m". For ESC "[31m" the size is 5, so the substring below takes 2
  // bytes, "31".
  if (sequence.size() < 3 || sequence.back() != 'm') return false;
  for (char c : sequence.substr(2, sequence.size() - 3)) {
    if ((c < '0' || c > '9') && c != ';') return false;
  }
  return true;
}

}  // namespace

ConsoleRenderer::ConsoleRenderer(ConsoleRendering mode)
    : mode_(mode == ConsoleRendering::kAuto ? ConsoleRendering::kRaw : mode) {}

std::string ConsoleRenderer::Feed(std::string_view bytes, ConsoleOrigin origin) {
  // Returns before any state changes, so in raw mode no lead byte is ever held and Finish and End
  // add nothing.
  if (mode_ == ConsoleRendering::kRaw) return std::string(bytes);
  if (origin != origin_) scanner_.Reset();
  origin_ = origin;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  if (origin == ConsoleOrigin::kName) {
    for (char c : TerminalSafe(bytes, TerminalEncoding::kShiftJis))
      FeedByte(static_cast<unsigned char>(c), out);
  } else {
    for (char c : bytes) FeedByte(static_cast<unsigned char>(c), out);
  }
  return out;
}

void ConsoleRenderer::FeedByte(unsigned char b, std::string& out) {
  const SequenceScanner::Step step = scanner_.Feed(b);
  switch (step.kind) {
    case SequenceScanner::Kind::kNothing:
      break;
    case SequenceScanner::Kind::kText:
      TextByte(step.byte, out);
      break;
    case SequenceScanner::Kind::kEscape:
      // An escape cannot complete a character, so the waiting lead is settled here, before the
      // sequence's own output.
      EndLead(out);
      break;
    case SequenceScanner::Kind::kSequence:
      Sequence(step.sequence, out);
      break;
  }
}

std::string ConsoleRenderer::End() {
  std::string out = Finish();
  if (mode_ == ConsoleRendering::kRaw) return out;
  if (coloured_) out += kResetColours;
  if (cursorHidden_) out += kShowCursor;
  // Cleared so that a second End adds nothing.
  coloured_ = false;
  cursorHidden_ = false;
  return out;
}

std::string ConsoleRenderer::Finish() {
  std::string out;
  EndLead(out);
  scanner_.Reset();
  return out;
}

void ConsoleRenderer::EndLead(std::string& out) {
  if (lead_ >= 0) out += '?';
  lead_ = -1;
}

void ConsoleRenderer::TextByte(unsigned char b, std::string& out) {
  if (lead_ >= 0) {
    const char pair[2] = {static_cast<char>(lead_), static_cast<char>(b)};
    lead_ = -1;
    if (IsSjisTrail(b)) {
      Character(std::string_view(pair, 2), out);
      return;
    }
    // The lead is lost but this byte is still handled below: 0x82 then LF gives "?" and the line
    // feed.
    out += '?';
  }
  if (b < 0x20 || b == 0x7F) {
    if (IsKeptControl(b)) out += static_cast<char>(b);
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else if (IsSjisLead(b)) {
    lead_ = b;
  } else if (IsSjisKana(b)) {
    const char one = static_cast<char>(b);
    Character(std::string_view(&one, 1), out);
  } else {
    out += '?';
  }
}

void ConsoleRenderer::Sequence(std::string_view sequence, std::string& out) {
  const bool own = origin_ == ConsoleOrigin::kProgram;
  if (IsSgr(sequence)) {
    out += sequence;
    // A later plain reset leaves the flag set; End then sends one more reset, which changes
    // nothing.
    if (sequence != "\x1b[m" && sequence != "\x1b[0m") coloured_ = true;
  } else if (own && (sequence == "\x1b*" || sequence == "\x1b[2J")) {
    out += kClearHome;
  } else if (own && sequence == "\x1b[1v") {
    out += kHideCursor;
    cursorHidden_ = true;
  } else if (own && sequence == "\x1b[0v") {
    out += kShowCursor;
    cursorHidden_ = false;
  }
}

void ConsoleRenderer::Character(std::string_view bytes, std::string& out) {
  if (mode_ == ConsoleRendering::kSjis) {
    out += bytes;
  } else if (!AppendSjisCharAsUtf8(bytes, out)) {
    out += '?';
  }
}

}  // namespace rimo::platform
