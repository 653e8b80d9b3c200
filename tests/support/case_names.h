// Table-driven tests print each case by its name. gtest looks PrintTo up next to the case's type,
// so a test file brings it into its own namespace with `using rimo::test::PrintTo;`.
#pragma once

#include <ostream>

namespace rimo::test {

template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace rimo::test
