// The page's check of a file opened as a Pi picture, through the codec's C interface: the header
// read and the picture decoded in memory, as the viewer will decode it.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/include/rimo/pi.h"

extern "C" {

// "" for a picture the viewer can show; else why not, in words (static until the next call).
EMSCRIPTEN_KEEPALIVE const char* rimo_web_pi_problem(const std::uint8_t* data, std::size_t size) {
  static std::string message;
  message.clear();
  rimo_pi_decoder* decoder = rimo_pi_decoder_new();
  if (decoder == nullptr) return "out of memory";
  // The library's own words, as every other program gives them.
  int error = rimo_pi_read_header(decoder, data, size, 0);
  if (error != RIMO_PI_OK) {
    message = rimo_pi_decoder_message(decoder);
  } else {
    const rimo_pi_info* info = rimo_pi_get_info(decoder);
    std::vector<std::uint8_t> pixels(std::size_t{info->width} * info->height);
    // A file that breaks off is shown as the viewer shows it, zeros standing for the rest.
    error = rimo_pi_decode_indexed(decoder, pixels.data(), info->width, RIMO_PI_ALLOW_TRUNCATED);
    if (error != RIMO_PI_OK) message = rimo_pi_decoder_message(decoder);
  }
  rimo_pi_decoder_free(decoder);
  return message.c_str();
}

}  // extern "C"
