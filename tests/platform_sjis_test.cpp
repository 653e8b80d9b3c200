// The Shift-JIS converter against the C library's iconv (CP932), whose answers its tables were
// made from: every byte, every lead and trail pair and every scalar value.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "formats/sjis.h"
#include "formats/utf8.h"
#include "tools/iconv_char.h"

namespace rimo::platform {
namespace {

// iconv's answer for one whole character; "?" where it has none, as the converter gives.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : iconv_(to, from) {}
  bool ok() const { return iconv_.ok(); }
  std::string Convert(std::string_view in) { return iconv_.Convert(in).value_or("?"); }

 private:
  tools::IconvChar iconv_;
};

std::string Utf8Of(char32_t c) {
  std::string out;
  AppendUtf8(c, out);
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// Reports the first few differences only: one broken table row would otherwise bury the log.
class Differences {
 public:
  void Check(std::string_view what, const std::string& got, const std::string& expected) {
    if (got == expected) return;
    if (++count_ <= 10)
      ADD_FAILURE() << what << ": got " << Hex(got) << "expected " << Hex(expected);
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

TEST(SjisTables, EveryByteAndPairDecodesAsIconvDoes) {
  Iconv iconv("UTF-8", "CP932");
  ASSERT_TRUE(iconv.ok());
  Differences differences;
  int characters = 0;
  for (int b = 0; b < 0x100; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string expected = iconv.Convert(one);
    differences.Check("byte " + Hex(one), SjisToUtf8(one), expected);
    std::string appended;
    differences.Check("byte " + Hex(one) + "alone", AppendSjisCharAsUtf8(one, appended) ? appended : "?",
                      expected);
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsSjisLead(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsSjisTrail(static_cast<unsigned char>(trail))) continue;
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string expected = iconv.Convert(pair);
      if (expected != "?") ++characters;
      differences.Check("pair " + Hex(pair), SjisToUtf8(pair), expected);
      std::string appended;
      differences.Check("pair " + Hex(pair) + "alone",
                        AppendSjisCharAsUtf8(pair, appended) ? appended : "?", expected);
    }
  }
  EXPECT_EQ(differences.count(), 0);
  EXPECT_GT(characters, 7000);  // iconv really answered
}

TEST(SjisTables, EveryScalarValueEncodesAsIconvDoes) {
  Iconv iconv("CP932", "UTF-8");
  ASSERT_TRUE(iconv.ok());
  Differences differences;
  int characters = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string utf8 = Utf8Of(c);
    const std::string expected = iconv.Convert(utf8);
    if (expected != "?") ++characters;
    differences.Check("UTF-8 " + Hex(utf8), Utf8ToSjis(utf8), expected);
  }
  EXPECT_EQ(differences.count(), 0);
  EXPECT_GT(characters, 7000);
}

TEST(SjisTables, MalformedUtf8GivesOneQuestionMarkPerSequenceAsIconvDid) {
  Iconv iconv("CP932", "UTF-8");
  ASSERT_TRUE(iconv.ok());
  struct Case {
    std::string utf8, sjis;
    bool complete;  // one sequence as far as its length goes, which iconv was asked about
  };
  const Case cases[] = {
      {"\xe0\x80\x80", "?", true},          // overlong
      {"\xe0\x9f\xbf", "?", true},
      {"\xf0\x8f\xbf\xbf", "?", true},
      {"\xed\xa0\x80", "?", true},          // surrogates
      {"\xed\xbf\xbf", "?", true},
      {"\xf4\x90\x80\x80", "?", true},      // beyond U+10FFFF
      {"\xc0\x80", "??", false},            // a lead byte that starts nothing, then a stray byte
      {"\xf5\x80\x80\x80", "????", false},
      {"\xe3\x81" "a", "?a", false},        // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToSjis(c.utf8), c.sjis) << Hex(c.utf8);
    if (c.complete) {
      EXPECT_EQ(iconv.Convert(c.utf8), "?") << Hex(c.utf8);
    }
  }
}

TEST(SjisConversion, KeepsIconvsOneWayFormsAndMarksPairsWithoutACharacter) {
  EXPECT_EQ(SjisToUtf8("\x8a\x47\x85\x40" "abc"), "絵?abc");  // 85h 40h is no character
  EXPECT_EQ(Utf8ToSjis("\u301c"), "\x81\x60");  // WAVE DASH, as the program's texts need it
  EXPECT_EQ(Utf8ToSjis("\uff5e"), "\x81\x60");  // FULLWIDTH TILDE, which 81h 60h gives back
  EXPECT_EQ(SjisToUtf8("\x81\x60"), "\uff5e");
  EXPECT_EQ(SjisCharToUnicode(0x8a, 0x47), U'絵');
  EXPECT_EQ(SjisCharToUnicode(0x85, 0x40), kNoCharacter);
  EXPECT_EQ(SjisCharToUnicode(0x8a, 0x3f), kNoCharacter);  // no trail byte
  EXPECT_EQ(SjisCharToUnicode(0xb1), U'ｱ');
  EXPECT_EQ(SjisCharToUnicode(0xa0), kNoCharacter);
}

}  // namespace
}  // namespace rimo::platform
