// Shift-JIS (CP932) byte classes and one-character conversions through the C library's iconv.
// Utf8ToSjis, SjisToUtf8 and LocaleIsUtf8 are declared in platform/dos.h.
#pragma once

#include <string>
#include <string_view>

namespace rimo::platform {

// The first byte of a double-byte character.
constexpr bool IsSjisLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// A byte that may follow a lead byte; a lead byte pairs only with one of these.
constexpr bool IsSjisTrail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
// Half-width katakana, one byte each.
constexpr bool IsSjisKana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

// True when the locale in force (the first of LC_ALL, LC_CTYPE and LANG that is set and not empty,
// "" when none is) counts as UTF-8: it names UTF-8, or it is the C or POSIX locale, which names no
// codeset: containers, cron jobs and bare logins often run in it, on terminals that are UTF-8.
bool LocaleNameIsUtf8(std::string_view locale);

// One direction of conversion, one character at a time. Each object owns its own descriptor, so
// objects on different threads share nothing. The descriptor is opened at the first character
// converted: opening costs more than a run's worth of converting, and ASCII never needs it.
class CharsetConverter {
 public:
  // `to` and `from` are kept as they are: string literals.
  CharsetConverter(const char* to, const char* from);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // Appends the converted form of one character's bytes to `out`; false (and nothing appended)
  // when the character has no form in the target or the descriptor could not be opened.
  bool ConvertChar(std::string_view in, std::string& out);

 private:
  bool Open();

  const char* to_;
  const char* from_;
  bool opened_ = false;
  void* descriptor_;
};

}  // namespace rimo::platform
