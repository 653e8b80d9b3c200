// Shift-JIS (CP932): byte classes and conversions to and from Unicode. The conversions use tables
// made at build time from the C library's iconv (tools/make_sjis_tables.cpp), so they give the
// bytes iconv gives, one-way mappings included (U+301C and U+FF5E both become 81h 60h), on every
// build, the browser's too. Nothing here keeps state: any thread may call anything.
#pragma once

#include <cstdint>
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

// What the look-ups below give for bytes that are no character.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// The Unicode scalar value of a single-byte character (ASCII as it is, half-width katakana), or
// of a lead byte with its trail byte; kNoCharacter for anything else.
char32_t SjisCharToUnicode(unsigned char byte);
char32_t SjisCharToUnicode(unsigned char lead, unsigned char trail);

// Appends the UTF-8 form of one character (one byte or a lead and trail pair) to `out`; false,
// with nothing appended, when the bytes are no character.
bool AppendSjisCharAsUtf8(std::string_view character, std::string& out);

// Whole texts. A character with no form in the target becomes "?": in Shift-JIS, each byte that
// starts no character, a lead byte without a trail byte, and a pair that is no character; in
// UTF-8, each stray or invalid byte and each sequence cut short (as far as its continuation bytes
// go), overlong, a surrogate or beyond U+10FFFF. ASCII passes unchanged both ways.
std::string Utf8ToSjis(std::string_view utf8);
std::string SjisToUtf8(std::string_view sjis);

// True when the locale in force (the first of LC_ALL, LC_CTYPE and LANG that is set and not empty,
// "" when none is) counts as UTF-8: it names UTF-8, or it is the C or POSIX locale, which names no
// codeset: containers, cron jobs and bare logins often run in it, on terminals that are UTF-8.
bool LocaleNameIsUtf8(std::string_view locale);
// LocaleNameIsUtf8 of the process's locale variables.
bool LocaleIsUtf8();

}  // namespace rimo::platform
