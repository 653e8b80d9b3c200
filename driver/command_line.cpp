#include "driver/command_line.h"

#include <optional>
#include <string_view>

#include "driver/path_split.h"
#include "driver/usage.h"
#include "platform/exit.h"

namespace rimo::driver {

namespace {

constexpr std::size_t kArgumentBytes = 40;

// The option parser's cursor over one argument. Positions count from 1; the cursor may stand one
// place beyond the argument's last character.
struct Cursor {
  explicit Cursor(std::string_view text) : argument(text) {
    length = static_cast<std::int16_t>(argument.Length());
  }
  bool BeyondEnd() const { return position > length; }
  bool BeforeLast() const { return position < length; }
  char At() const { return argument.View()[static_cast<std::size_t>(position - 1)]; }

  ShortString<kArgumentBytes> argument;
  std::int16_t length = 0;
  std::int16_t position = 2;  // the character after "-" or "/"
  std::uint16_t value = 0;
  std::int16_t start = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::int16_t OrDefault(std::int16_t number, std::int16_t fallback) {
  return number < 0 ? fallback : number;
}

// Moves one place on and reads the decimal digits found there, in 16 bits that wrap. The cursor
// stays on the character that ended the number. -1 when no digit was read.
std::int16_t ReadNumber(Cursor& c) {
  ++c.position;
  c.start = c.position;
  c.value = 0;
  while (!c.BeyondEnd() && IsDigit(c.At())) {
    c.value = static_cast<std::uint16_t>(c.value * 10u + static_cast<unsigned>(c.At() - '0'));
    ++c.position;
  }
  if (c.position == c.start) return -1;
  return static_cast<std::int16_t>(c.value);
}

// A number that must have digits and be followed by ","; nothing when it is not.
std::optional<std::int16_t> ReadNumberBeforeComma(Cursor& c) {
  const std::int16_t number = ReadNumber(c);
  if (c.position == c.start || c.BeyondEnd() || c.At() != ',') return std::nullopt;
  return number;
}

// "L": the display position x,y; nothing at the end of the argument.
bool ReadPosition(Cursor& c, Settings& s) {
  if (!c.BeforeLast()) return true;
  const auto x = ReadNumberBeforeComma(c);
  if (!x) return false;
  s.x1 = *x;
  s.y1 = ReadNumber(c);
  return s.y1 >= 0;
}

// "S": save mode from (0,0); "X" and "Y" widen the area, anything else is x1,y1,x2,y2.
bool ReadSaveArea(Cursor& c, Settings& s) {
  s.flags |= SaveMode;
  s.x1 = 0;
  s.y1 = 0;
  if (!c.BeforeLast()) return true;
  const char next = ToUpper(c.argument.View()[static_cast<std::size_t>(c.position)]);
  if (next == 'X') {
    s.x2 = 1279;
    ++c.position;
    return true;
  }
  if (next == 'Y') {
    s.y2 = 799;
    ++c.position;
    return true;
  }
  for (std::int16_t* edge : {&s.x1, &s.y1, &s.x2}) {
    const auto number = ReadNumberBeforeComma(c);
    if (!number) return false;
    *edge = *number;
  }
  s.y2 = ReadNumber(c);
  return s.y2 >= 0;
}

// One letter of an option group, with the numbers that follow it. False: show the usage screen.
bool ReadOptionLetter(Cursor& c, Settings& s) {
  switch (ToUpper(c.At())) {
    case 'V':
      s.brightness = OrDefault(ReadNumber(c), 50);
      return true;
    case 'K':
      s.finalBrightness = OrDefault(ReadNumber(c), 50);
      s.flags |= KeyWait;
      return true;
    case 'W':
      s.waitUnits = OrDefault(ReadNumber(c), 5);
      return true;
    case 'L':
      return ReadPosition(c, s);
    case 'S':
      return ReadSaveArea(c, s);
    case 'C':
      s.flags |= ClearFirst;
      return true;
    case 'D':
      s.flags |= ShowDoc;
      return true;
    case 'R':
      s.flags |= WriteRgb;
      return true;
    case '2':
    case 'H':
      s.lineMode = 2;
      return true;
    default:
      return false;
  }
}

// Reads an option group ("-" or "/" and letters) into `s`. False: the group is not valid, and
// `s` may be partly changed.
bool ReadOptionGroup(std::string_view argument, Settings& s) {
  Cursor c(argument);
  while (!c.BeyondEnd()) {
    if (!ReadOptionLetter(c, s)) return false;
    ++c.position;
  }
  return true;
}

// An argument that starts like an option group but holds a further "/" is a path when the group
// would not read.
bool MayBePath(std::string_view argument) {
  return argument.front() == '/' && argument.find('/', 1) != std::string_view::npos;
}

// Text from the command line and the environment is Shift-JIS inside the program.
std::string ToProgramText(std::string_view text) {
  return platform::LocaleIsUtf8() ? platform::Utf8ToSjis(text) : std::string(text);
}

// The comment from USER: "User:", the name and CR LF, cut to 80 bytes; empty without USER.
void SetDefaultComment(platform::Dos& dos, Settings& s) {
  s.comment = ToProgramText(dos.GetEnv("user"));
  if (s.comment.Empty()) return;
  std::string line = "User:";
  line.append(s.comment.View());
  line.append("\r\n");
  s.comment = line;
}

void SetDefaults(Settings& s) {
  s.x1 = -1;
  s.y1 = -1;
  s.x2 = 639;
  s.y2 = 399;
  s.brightness = 100;
  s.decodeOptions = 15;
  s.lineMode = 0;
  s.flags = 0;
  s.waitUnits = 0;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// One argument, by its first character. Options and the comment are read from their first 40
// bytes; a comment is converted to Shift-JIS first, so the cut counts the bytes the program
// keeps. A file name is kept whole.
void ReadArgument(std::string_view given, platform::Dos& dos, Settings& s) {
  std::string converted;
  if (IsQuote(given.front())) {
    converted = ToProgramText(given);
    given = converted;
  }
  const std::string_view argument = given.substr(0, kArgumentBytes);
  switch (argument.front()) {
    case '-':
    case '/': {
      Settings trial = s;
      if (ReadOptionGroup(argument, trial)) {
        s = trial;
      } else if (MayBePath(given)) {
        s.fileName = given;
      } else {
        ShowUsage(dos);
      }
      return;
    }
    case '"':
    case '\'':
      // Without its first and its last character, whatever that is.
      s.comment = argument.size() < 2 ? std::string_view{} : argument.substr(1, argument.size() - 2);
      return;
    default:
      s.fileName = given;
      return;
  }
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& arguments, platform::Dos& dos,
                      Settings& settings) {
  bool any = false;
  for (const std::string& a : arguments) any = any || !a.empty();
  if (!any) ShowUsage(dos, kExitDone);

  settings.fileName.clear();
  settings.copyDestination.clear();
  settings.previousName.clear();
  SetDefaultComment(dos, settings);
  SetDefaults(settings);

  for (const std::string& a : arguments) {
    if (!a.empty()) ReadArgument(a, dos, settings);
  }
  if (settings.fileName.empty()) ShowUsage(dos);
  // The name as it is searched: the extension rule on its last component.
  settings.fileName = WithExtension(settings.fileName, "pi");
  RequireOpenableLength(settings.fileName, "file name");
}

}  // namespace rimo::driver
