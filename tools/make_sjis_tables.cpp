// Writes the Shift-JIS (CP932) tables of formats/sjis.cpp as a C++ header, from the answers of
// the C library's iconv on the machine that builds: every half-width katakana byte and every lead
// and trail pair to Unicode, and every Unicode scalar value to CP932, one-way mappings included
// (U+301C gives 81h 60h as U+FF5E does). The program then converts without iconv, with the same
// bytes on every build. Runs on the build machine only; it links nothing of the program and uses
// only the byte classes of formats/sjis.h.
//
//   rimo-make-sjis-tables OUTPUT
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sjis.h"
#include "formats/utf8.h"
#include "tools/iconv_char.h"

namespace {

using rimo::platform::IsSjisKana;
using rimo::platform::IsSjisLead;
using rimo::platform::IsSjisTrail;
using rimo::platform::AppendUtf8;

// Rows run over the trail bytes 40h..FCh and the lead row index over the lead bytes 81h..FCh,
// the gaps (7Fh; A0h..DFh) included: an index that needs no branch costs 1 entry in 189 and 64
// bytes.
constexpr int kTrails = 0xFC - 0x40 + 1;
constexpr int kLeads = 0xFC - 0x81 + 1;
constexpr char32_t kLastScalar = 0x10FFFF;
// The form of a character iconv converts to no byte at all: never a pair (FFh is no trail byte).
constexpr std::uint16_t kDropped = 0xFFFF;

int TrailIndex(unsigned char trail) { return trail - 0x40; }
int LeadIndex(unsigned char lead) { return lead - 0x81; }

using Converter = rimo::tools::IconvChar;

std::string Utf8Of(char32_t c) {
  std::string out;
  AppendUtf8(c, out);
  return out;
}

// The one scalar value of iconv's UTF-32LE answer; nothing for an answer of another length.
std::optional<char32_t> OneScalar(const std::optional<std::string>& utf32) {
  if (!utf32 || utf32->size() != 4) return std::nullopt;
  char32_t c = 0;
  for (int i = 3; i >= 0; --i) c = c << 8 | static_cast<unsigned char>((*utf32)[i]);
  return c;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "rimo-make-sjis-tables: %s\n", what);
  return false;
}

struct Tables {
  std::array<char32_t, 0x40> kana{};              // A0h..DFh (A0h never a character)
  std::vector<std::array<char32_t, kTrails>> rows;  // row 0: no character
  std::array<int, kLeads> leadRow{};
  std::vector<std::array<std::uint16_t, 256>> pages;  // page 0: no form
  std::vector<int> page;  // scalar >> 8 -> its page
  int scalars = 0, pairs = 0;
  char32_t largestDecoded = 0;
};

bool Build(Tables& t) {
  Converter toUnicode("UTF-32LE", "CP932");
  Converter toSjis("CP932", "UTF-8");
  if (!toUnicode.ok() || !toSjis.ok()) return Fail("the C library's iconv has no CP932");

  for (int b = 0xA0; b <= 0xDF; ++b) {
    if (!IsSjisKana(static_cast<unsigned char>(b))) continue;
    const std::optional<char32_t> c = OneScalar(toUnicode.Convert(std::string(1, static_cast<char>(b))));
    if (c) t.kana[static_cast<std::size_t>(b - 0xA0)] = *c;
  }
  t.rows.emplace_back();
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsSjisLead(static_cast<unsigned char>(lead))) continue;
    std::array<char32_t, kTrails> row{};
    bool any = false;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsSjisTrail(static_cast<unsigned char>(trail))) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::optional<std::string> answer = toUnicode.Convert(std::string_view(pair, 2));
      const std::optional<char32_t> c = OneScalar(answer);
      if (answer && !c) return Fail("a pair decodes to more than one character");
      if (!c) continue;
      if (*c == 0) return Fail("a pair decodes to U+0000");
      row[static_cast<std::size_t>(TrailIndex(static_cast<unsigned char>(trail)))] = *c;
      t.largestDecoded = std::max(t.largestDecoded, *c);
      ++t.pairs;
      any = true;
    }
    if (any) {
      t.leadRow[static_cast<std::size_t>(LeadIndex(static_cast<unsigned char>(lead)))] =
          static_cast<int>(t.rows.size());
      t.rows.push_back(row);
    }
  }

  std::map<char32_t, std::uint16_t> forms;
  for (char32_t c = 0x80; c <= kLastScalar; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::optional<std::string> sjis = toSjis.Convert(Utf8Of(c));
    if (!sjis) continue;
    if (sjis->size() > 2) return Fail("a character encodes to more than two bytes");
    // iconv drops some characters (the tags, U+E0000..E007F) without a byte.
    std::uint16_t form = kDropped;
    if (sjis->size() == 2) {
      form = static_cast<std::uint16_t>(static_cast<unsigned char>((*sjis)[0]) << 8 |
                                        static_cast<unsigned char>((*sjis)[1]));
      if (!IsSjisLead(static_cast<unsigned char>((*sjis)[0])))
        return Fail("a character encodes to two bytes that are no pair");
    } else if (sjis->size() == 1) {
      form = static_cast<unsigned char>((*sjis)[0]);
      if (form == 0) return Fail("a character encodes to 00h");
    }
    forms[c] = form;
  }
  t.scalars = static_cast<int>(forms.size());
  t.pages.emplace_back();
  const std::size_t pageCount = forms.empty() ? 0 : (forms.rbegin()->first >> 8) + 1;
  t.page.assign(pageCount, 0);
  for (const auto& [c, form] : forms) {
    int& page = t.page[c >> 8];
    if (page == 0) {
      page = static_cast<int>(t.pages.size());
      t.pages.emplace_back();
    }
    t.pages[static_cast<std::size_t>(page)][c & 0xFF] = form;
  }
  return true;
}

void Hex(std::string& out, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X,", value);
  out += text;
}

template <typename Row>
void Rows(std::string& out, const std::vector<Row>& rows, int perLine) {
  for (const Row& row : rows) {
    out += "  {";
    int n = 0;
    for (auto v : row) {
      if (n++ % perLine == 0) out += "\n    ";
      Hex(out, static_cast<unsigned>(v));
    }
    out += "\n  },\n";
  }
}

std::string Header(const Tables& t) {
  const char* unit = t.largestDecoded <= 0xFFFF ? "char16_t" : "char32_t";
  const char* pageType = t.pages.size() <= 0x100 ? "std::uint8_t" : "std::uint16_t";
  const char* rowType = t.rows.size() <= 0x100 ? "std::uint8_t" : "std::uint16_t";
  std::string out;
  out += "// Generated at build time by tools/make_sjis_tables.cpp from the C library's iconv (CP932).\n";
  out += "// " + std::to_string(t.pairs) + " double-byte characters, " + std::to_string(t.scalars) +
         " scalar values with a CP932 form.\n";
  out += "#pragma once\n\n#include <cstdint>\n\nnamespace rimo::platform::sjis_tables {\n\n";
  out += "using Unit = " + std::string(unit) + ";\n\n";
  out += "// Half-width katakana: the scalar value of bytes A0h..DFh, 0 for none.\n";
  out += "inline constexpr Unit kKana[0x40] = {";
  for (std::size_t i = 0; i < t.kana.size(); ++i) {
    if (i % 8 == 0) out += "\n  ";
    Hex(out, static_cast<unsigned>(t.kana[i]));
  }
  out += "\n};\n\n";
  out += "// Lead byte - 81h -> its row of kPairs; row 0 holds nothing.\n";
  out += "inline constexpr " + std::string(rowType) + " kLeadRow[" + std::to_string(kLeads) + "] = {";
  for (std::size_t i = 0; i < t.leadRow.size(); ++i) {
    if (i % 16 == 0) out += "\n  ";
    out += std::to_string(t.leadRow[i]) + ",";
  }
  out += "\n};\n\n";
  out += "// Trail byte - 40h -> the pair's scalar value, 0 for none.\n";
  out += "inline constexpr Unit kPairs[" + std::to_string(t.rows.size()) + "][" +
         std::to_string(kTrails) + "] = {\n";
  Rows(out, t.rows, 12);
  out += "};\n\n";
  out += "// Scalar value >> 8 -> its page of kForms (below kPageCount); page 0 holds nothing.\n";
  out += "inline constexpr std::uint32_t kPageCount = " + std::to_string(t.page.size()) + ";\n";
  out += "inline constexpr " + std::string(pageType) + " kPage[kPageCount] = {";
  for (std::size_t i = 0; i < t.page.size(); ++i) {
    if (i % 16 == 0) out += "\n  ";
    out += std::to_string(t.page[i]) + ",";
  }
  out += "\n};\n\n";
  out += "// Scalar value & FFh -> its CP932 form: one byte, or lead x 100h + trail; 0 for none,\n";
  out += "// kDropped for a character that converts to no byte at all.\n";
  out += "inline constexpr std::uint16_t kDropped = 0xFFFF;\n";
  out += "inline constexpr std::uint16_t kForms[" + std::to_string(t.pages.size()) + "][256] = {\n";
  Rows(out, t.pages, 12);
  out += "};\n\n}  // namespace rimo::platform::sjis_tables\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rimo-make-sjis-tables OUTPUT\n");
    return 2;
  }
  Tables tables;
  if (!Build(tables)) return 1;
  const std::string text = Header(tables);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
