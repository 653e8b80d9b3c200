// rimo-web-decode-bench FILE.pi...: each picture decoded through the library's C interface
// (rimo_pi_decode_indexed), 15 times after one decode to warm up, and the median time printed as
// "NAME MICROSECONDS". The same source is built natively and for the web module's machine
// (bench/web_decode.sh runs both side by side); the timed work is the same either way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/include/rimo/pi.h"

int main(int argc, char** argv) {
  constexpr int kRepetitions = 15;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    rimo_pi_decoder* decoder = rimo_pi_decoder_new();
    if (rimo_pi_read_header(decoder, file.data(), file.size(), 0) != RIMO_PI_OK) {
      std::fprintf(stderr, "%s: %s\n", argv[i], rimo_pi_decoder_message(decoder));
      rimo_pi_decoder_free(decoder);
      status = 1;
      continue;
    }
    const rimo_pi_info* info = rimo_pi_get_info(decoder);
    std::vector<std::uint8_t> pixels(std::size_t{info->width} * info->height);
    std::vector<double> times;
    for (int r = 0; r <= kRepetitions; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const int error = rimo_pi_decode_indexed(decoder, pixels.data(), info->width, 0);
      const auto end = std::chrono::steady_clock::now();
      if (error != RIMO_PI_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[i], rimo_pi_decoder_message(decoder));
        status = 1;
        break;
      }
      if (r > 0) times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    rimo_pi_decoder_free(decoder);
    if (times.empty()) continue;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const std::string path = argv[i];
    std::printf("%s %.1f\n", path.substr(path.rfind('/') + 1).c_str(), times[times.size() / 2]);
  }
  return status;
}
