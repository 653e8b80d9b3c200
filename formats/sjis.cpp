#include "formats/sjis.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace rimo::platform {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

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

}  // namespace

bool LocaleNameIsUtf8(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX") return true;
  return ContainsFolded(locale, "utf-8") || ContainsFolded(locale, "utf8");
}

CharsetConverter::CharsetConverter(const char* to, const char* from)
    : to_(to), from_(from), descriptor_(kNoDescriptor) {}

CharsetConverter::~CharsetConverter() {
  if (static_cast<iconv_t>(descriptor_) != kNoDescriptor) {
    iconv_close(static_cast<iconv_t>(descriptor_));
  }
}

bool CharsetConverter::Open() {
  if (!opened_) {
    descriptor_ = iconv_open(to_, from_);
    opened_ = true;
  }
  return static_cast<iconv_t>(descriptor_) != kNoDescriptor;
}

bool CharsetConverter::ConvertChar(std::string_view in, std::string& out) {
  if (in.empty() || !Open()) return false;
  auto cd = static_cast<iconv_t>(descriptor_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::array<char, 16> buffer{};
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
      inLeft != 0) {
    return false;
  }
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
  return true;
}

std::string Utf8ToSjis(std::string_view utf8) {
  CharsetConverter converter("CP932", "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    bool complete = false;
    const std::size_t length = Utf8SequenceLength(utf8, complete);
    const std::string_view one = utf8.substr(0, length);
    if (static_cast<unsigned char>(one[0]) < 0x80) {
      out += one[0];
    } else if (!complete || !converter.ConvertChar(one, out)) {
      out += '?';
    }
    utf8.remove_prefix(length);
  }
  return out;
}

std::string SjisToUtf8(std::string_view sjis) {
  CharsetConverter converter("UTF-8", "CP932");
  std::string out;
  out.reserve(sjis.size() * 3 / 2);
  std::size_t i = 0;
  while (i < sjis.size()) {
    const auto b = static_cast<unsigned char>(sjis[i]);
    std::size_t length = 1;
    if (IsSjisLead(b) && i + 1 < sjis.size() &&
        IsSjisTrail(static_cast<unsigned char>(sjis[i + 1]))) {
      length = 2;
    }
    if (b < 0x80) {
      out += sjis[i];
    } else if ((length == 1 && !IsSjisKana(b)) || !converter.ConvertChar(sjis.substr(i, length), out)) {
      out += '?';
    }
    i += length;
  }
  return out;
}

bool LocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LocaleNameIsUtf8(value);
  }
  return LocaleNameIsUtf8("");
}

}  // namespace rimo::platform
