// rimo-make-web-font UNIFONT_DIR OUT_DIR: the web page's font. Of unifont.hex and unifont_jp.hex,
// only the lines of the characters the text plane can show (each single byte and each lead and
// trail pair that is a Shift-JIS character), written as OUT_DIR/unifont.hex and
// OUT_DIR/unifont_jp.hex in the same form, so the window's font reader takes them unchanged.
// The double-byte characters look in unifont_jp.hex first, then in unifont.hex; single bytes in
// unifont.hex only. Built and run on the build machine.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "formats/sjis.h"

namespace {

// Copies the lines of `in` whose code point is in `wanted`; false when a file cannot be used.
bool Filter(const std::string& in, const std::string& out, const std::set<char32_t>& wanted,
            std::set<char32_t>& kept) {
  std::ifstream input(in);
  if (!input) {
    std::cerr << "rimo-make-web-font: cannot read " << in << "\n";
    return false;
  }
  std::ofstream output(out, std::ios::binary | std::ios::trunc);
  std::string line;
  while (std::getline(input, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 8) continue;
    char32_t code = 0;
    try {
      code = static_cast<char32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    } catch (const std::exception&) {
      continue;
    }
    if (!wanted.count(code)) continue;
    output << line << '\n';
    kept.insert(code);
  }
  output.close();
  if (!output) {
    std::cerr << "rimo-make-web-font: cannot write " << out << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rimo::platform;
  if (argc != 3) {
    std::cerr << "usage: rimo-make-web-font UNIFONT_DIR OUT_DIR\n";
    return 2;
  }
  const std::string from = argv[1], to = argv[2];
  std::set<char32_t> single, pairs;
  for (int byte = 0x21; byte <= 0xFF; ++byte) {
    const char32_t code = SjisCharToUnicode(static_cast<unsigned char>(byte));
    if (byte != 0x7F && code != kNoCharacter) single.insert(code);
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsSjisLead(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsSjisTrail(static_cast<unsigned char>(trail))) continue;
      const char32_t code =
          SjisCharToUnicode(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      if (code != kNoCharacter) pairs.insert(code);
    }
  }
  // A pair's glyph is taken from unifont.hex only where unifont_jp.hex has none.
  std::set<char32_t> wide;
  if (!Filter(from + "/unifont_jp.hex", to + "/unifont_jp.hex", pairs, wide)) return 1;
  std::set<char32_t> narrow = single;
  for (char32_t code : pairs) {
    if (!wide.count(code)) narrow.insert(code);
  }
  std::set<char32_t> narrowKept;
  if (!Filter(from + "/unifont.hex", to + "/unifont.hex", narrow, narrowKept)) return 1;
  std::printf("rimo-make-web-font: %zu narrow and %zu wide glyphs\n", narrowKept.size(),
              wide.size());
  return 0;
}
