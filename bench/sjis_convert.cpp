// Shift-JIS conversion of a long Japanese text (kanji, kana, some ASCII) through the generated
// tables, side by side with the per-character iconv conversion they replace (kept here as it
// was: one descriptor per call, reset and asked once per character), and with iconv asked once
// for the whole text, the fastest iconv can be.
//   rimo-sjis-bench [--benchmark_filter=...]
#include <iconv.h>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

#include "formats/sjis.h"

namespace {

using rimo::platform::IsSjisKana;
using rimo::platform::IsSjisLead;
using rimo::platform::IsSjisTrail;

// About 96 KB of UTF-8: a paragraph with kanji, both kana, full-width and ASCII punctuation.
std::string LongUtf8() {
  const std::string paragraph =
      "画像を一枚ずつ表示し、キーを押すと次の画像へ進みます。画面より大きな画像は上下に"
      "スクロールでき、コメントは画面の下に表示されます。File: sample.pi ～ 640x400、"
      "十六色のパレット。ﾃｽﾄ用の半角カナも少し混ぜてあります。\r\n";
  std::string text;
  while (text.size() < 96 * 1024) text += paragraph;
  return text;
}

// The conversion as it was, one character at a time through a descriptor of its own.
class OldConverter {
 public:
  OldConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~OldConverter() { iconv_close(cd_); }
  bool ConvertChar(std::string_view in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 16> buffer{};
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0)
      return false;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
    return true;
  }

 private:
  iconv_t cd_;
};

std::string OldSjisToUtf8(std::string_view sjis) {
  OldConverter converter("UTF-8", "CP932");
  std::string out;
  out.reserve(sjis.size() * 3 / 2);
  std::size_t i = 0;
  while (i < sjis.size()) {
    const auto b = static_cast<unsigned char>(sjis[i]);
    std::size_t length = 1;
    if (IsSjisLead(b) && i + 1 < sjis.size() && IsSjisTrail(static_cast<unsigned char>(sjis[i + 1])))
      length = 2;
    if (b < 0x80) {
      out += sjis[i];
    } else if ((length == 1 && !IsSjisKana(b)) ||
               !converter.ConvertChar(sjis.substr(i, length), out)) {
      out += '?';
    }
    i += length;
  }
  return out;
}

std::string OldUtf8ToSjis(std::string_view utf8) {
  OldConverter converter("CP932", "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;  // valid text
    if (lead < 0x80) {
      out += utf8[0];
    } else if (!converter.ConvertChar(utf8.substr(0, length), out)) {
      out += '?';
    }
    utf8.remove_prefix(length);
  }
  return out;
}

// iconv over the whole text at once (no "?" for what has no form: the text has none).
std::string WholeIconv(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  std::string copy(in);
  std::string out(in.size() * 2, '\0');
  char* inPtr = copy.data();
  std::size_t inLeft = copy.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::string WholeSjisToUtf8(std::string_view sjis) { return WholeIconv("UTF-8", "CP932", sjis); }
std::string WholeUtf8ToSjis(std::string_view utf8) { return WholeIconv("CP932", "UTF-8", utf8); }

const std::string& Utf8Text() {
  static const std::string text = LongUtf8();
  return text;
}
const std::string& SjisText() {
  static const std::string text = rimo::platform::Utf8ToSjis(Utf8Text());
  return text;
}

template <std::string (*Convert)(std::string_view)>
void Run(benchmark::State& state, const std::string& in, const std::string& expected) {
  if (Convert(in) != expected) {
    state.SkipWithError("differs from the table's result");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Convert(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void SjisToUtf8Table(benchmark::State& state) {
  Run<rimo::platform::SjisToUtf8>(state, SjisText(), Utf8Text());
}
void SjisToUtf8OldIconv(benchmark::State& state) { Run<OldSjisToUtf8>(state, SjisText(), Utf8Text()); }
void SjisToUtf8WholeIconv(benchmark::State& state) {
  Run<WholeSjisToUtf8>(state, SjisText(), Utf8Text());
}
void Utf8ToSjisTable(benchmark::State& state) {
  Run<rimo::platform::Utf8ToSjis>(state, Utf8Text(), SjisText());
}
void Utf8ToSjisOldIconv(benchmark::State& state) { Run<OldUtf8ToSjis>(state, Utf8Text(), SjisText()); }
void Utf8ToSjisWholeIconv(benchmark::State& state) {
  Run<WholeUtf8ToSjis>(state, Utf8Text(), SjisText());
}

BENCHMARK(SjisToUtf8Table);
BENCHMARK(SjisToUtf8OldIconv);
BENCHMARK(SjisToUtf8WholeIconv);
BENCHMARK(Utf8ToSjisTable);
BENCHMARK(Utf8ToSjisOldIconv);
BENCHMARK(Utf8ToSjisWholeIconv);

}  // namespace
