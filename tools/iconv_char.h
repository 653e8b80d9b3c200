// One whole character converted by the C library's iconv: what the Shift-JIS tables are made of
// at build time (tools/make_sjis_tables.cpp) and checked against in the tests. The program
// itself never calls iconv.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rimo::tools {

class IconvChar {
 public:
  IconvChar(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvChar() {
    if (ok()) iconv_close(cd_);
  }
  IconvChar(const IconvChar&) = delete;
  IconvChar& operator=(const IconvChar&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // iconv's answer for the character `in`, whole and from the initial state; nothing when iconv
  // refuses it or leaves part of it.
  std::optional<std::string> Convert(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 32> buffer{};
    std::string copy(in);
    char* inPtr = copy.data();
    std::size_t inLeft = copy.size();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 ||
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
  }

 private:
  iconv_t cd_;
};

}  // namespace rimo::tools
