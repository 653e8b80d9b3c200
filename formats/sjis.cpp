#include "formats/sjis.h"
#include "formats/utf8.h"

#include <cstdlib>

#include "formats/sjis_tables.h"  // generated in the build tree

namespace rimo::platform {

namespace {

namespace tables = sjis_tables;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsFolded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && LowerAscii(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// The length of the UTF-8 sequence that starts `text`, and whether it is complete; a sequence cut
// short or broken off counts as far as its continuation bytes go, so it stands for one "?".
std::size_t Utf8SequenceLength(std::string_view text, bool& complete) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  complete = lead < 0x80 || length > 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      complete = false;
      return i;
    }
  }
  return length;
}

// The scalar value of a complete sequence of 2 to 4 bytes; kNoCharacter for an overlong form, a
// surrogate or a value beyond U+10FFFF.
char32_t ScalarOf(std::string_view sequence) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::size_t length = sequence.size();
  char32_t c = static_cast<unsigned char>(sequence[0]) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNoCharacter;
  return c;
}

// Appends the CP932 form of a scalar value of U+0080 or above: false when it has none.
bool AppendSjisOf(char32_t c, std::string& out) {
  if (c >> 8 >= tables::kPageCount) return false;
  const std::uint16_t form = tables::kForms[tables::kPage[c >> 8]][c & 0xFF];
  if (form == 0) return false;
  if (form == tables::kDropped) return true;
  if (form > 0xFF) out += static_cast<char>(form >> 8);
  out += static_cast<char>(form & 0xFF);
  return true;
}

// The scalar value of a lead byte and its trail byte, 0 for none.
char32_t PairToUnicode(unsigned char lead, unsigned char trail) {
  return tables::kPairs[tables::kLeadRow[lead - 0x81]][trail - 0x40];
}

}  // namespace

char32_t SjisCharToUnicode(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (!IsSjisKana(byte) || tables::kKana[byte - 0xA0] == 0) return kNoCharacter;
  return tables::kKana[byte - 0xA0];
}

char32_t SjisCharToUnicode(unsigned char lead, unsigned char trail) {
  if (!IsSjisLead(lead) || !IsSjisTrail(trail)) return kNoCharacter;
  const char32_t c = PairToUnicode(lead, trail);
  return c == 0 ? kNoCharacter : c;
}

bool AppendSjisCharAsUtf8(std::string_view character, std::string& out) {
  char32_t c = kNoCharacter;
  if (character.size() == 1) {
    c = SjisCharToUnicode(static_cast<unsigned char>(character[0]));
  } else if (character.size() == 2) {
    c = SjisCharToUnicode(static_cast<unsigned char>(character[0]),
                          static_cast<unsigned char>(character[1]));
  }
  if (c == kNoCharacter) return false;
  AppendUtf8(c, out);
  return true;
}

std::string Utf8ToSjis(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    bool complete = false;
    const std::size_t length = Utf8SequenceLength(utf8, complete);
    const std::string_view one = utf8.substr(0, length);
    if (static_cast<unsigned char>(one[0]) < 0x80) {
      out += one[0];
    } else if (!complete) {
      out += '?';
    } else if (const char32_t c = ScalarOf(one); c == kNoCharacter || !AppendSjisOf(c, out)) {
      out += '?';
    }
    utf8.remove_prefix(length);
  }
  return out;
}

std::string SjisToUtf8(std::string_view sjis) {
  std::string out;
  out.reserve(sjis.size() * 3 / 2);
  std::size_t i = 0;
  while (i < sjis.size()) {
    const auto b = static_cast<unsigned char>(sjis[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t c = kNoCharacter;
    if (IsSjisLead(b) && i + 1 < sjis.size() &&
        IsSjisTrail(static_cast<unsigned char>(sjis[i + 1]))) {
      c = PairToUnicode(b, static_cast<unsigned char>(sjis[i + 1]));
      if (c == 0) c = kNoCharacter;
      i += 2;
    } else {
      c = SjisCharToUnicode(b);
      ++i;
    }
    if (c == kNoCharacter) {
      out += '?';
    } else {
      AppendUtf8(c, out);
    }
  }
  return out;
}

bool LocaleNameIsUtf8(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX") return true;
  return ContainsFolded(locale, "utf-8") || ContainsFolded(locale, "utf8");
}

bool LocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LocaleNameIsUtf8(value);
  }
  return LocaleNameIsUtf8("");
}

}  // namespace rimo::platform
