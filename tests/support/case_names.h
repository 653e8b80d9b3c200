// Named cases for table-driven tests: each prints as its name. gtest looks PrintTo up next to the
// case's type, so a test file brings it into its own namespace with `using rimo::test::PrintTo;`.
// The case most display tests share, a picture's size and place, is here once.
#pragma once

#include <ostream>

namespace rimo::test {

// A picture of width x height pixels placed with its top-left corner at screen position (x, y).
struct PlacementCase {
  const char* name;
  int width, height, x, y;
};

template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace rimo::test
