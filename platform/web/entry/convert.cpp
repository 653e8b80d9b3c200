// The page's conversions, through rimo-convert's own conversion of one picture in memory: Pi to
// a 4-bit palette PNG, a PNG of at most 16 colours to Pi.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/convert/conversion.h"

extern "C" {

// Converts the file at data[0..size) by its content. 0: converted, the other format's bytes at
// *out (*outSize of them, the caller frees them) and any remarks in *message; 1: refused, why in
// *message; 2: neither Pi nor PNG. *message stays valid until the next call.
EMSCRIPTEN_KEEPALIVE int rimo_web_convert(const std::uint8_t* data, std::size_t size,
                                          std::uint8_t** out, std::size_t* outSize,
                                          const char** message) {
  static std::string text;
  static std::unique_ptr<rimo::convert::Converter> converter;
  text.clear();
  *out = nullptr;
  *outSize = 0;
  *message = text.c_str();
  const std::span<const std::uint8_t> bytes(data, size);
  const rimo::convert::FileKind kind = rimo::convert::KindOf(bytes);
  if (kind == rimo::convert::FileKind::kOther) return 2;
  if (!converter) converter = std::make_unique<rimo::convert::Converter>();
  const rimo::convert::Converted converted = kind == rimo::convert::FileKind::kPi
                                                 ? converter->PiToPng(bytes)
                                                 : converter->PngToPi(bytes);
  if (!converted.ok) {
    text = converted.reason;
    *message = text.c_str();
    return 1;
  }
  for (const std::string& warning : converted.warnings) text += (text.empty() ? "" : "; ") + warning;
  *message = text.c_str();
  *out = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, converted.file.size())));
  std::memcpy(*out, converted.file.data(), converted.file.size());
  *outSize = converted.file.size();
  return 0;
}

}  // extern "C"
