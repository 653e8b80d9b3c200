// The program's console texts as the tests expect them: written as the user reads them (UTF-8)
// and turned into plain Shift-JIS (JIS X 0208), not a vendor's variant of it.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace rimo::test {

inline std::string ToShiftJis(std::string_view utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in(utf8);
  std::string out(in.size() * 2 + 16, '\0');
  char* from = in.data();
  std::size_t inLeft = in.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &from, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1)) << utf8;
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace rimo::test
