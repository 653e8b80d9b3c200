// Names in our own lines on standard error: on a terminal no control byte passes, to a pipe or a
// file the bytes go unchanged.
#include "platform/error_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace rimo::platform {
namespace {

// Standard error goes to `fd` for the life of the object.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StandardErrorTo() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(ErrorLine, NamesLoseTheirControlBytesOnlyOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    std::string name, onTerminal;
  };
  const Case cases[] = {
      {"girl.pi", "girl.pi"},
      {"a\x1b[31mb.pi", "a?[31mb.pi"},
      {std::string("\0\t\n\r\x7f", 5), "?????"},
      // Under the C locale a terminal is taken to be UTF-8: UTF-8 text stays, other bytes that
      // it would show as controls or garbage do not.
      {"\xe5\x86\x99 \x81\x40~", "\xe5\x86\x99 ?@~"},
      {"c\xc2\x9b" "1m", "c?1m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onTerminal);
    {
      const StandardErrorTo shown(terminal);
      EXPECT_EQ(NameForErrorLine(c.name), c.onTerminal);
    }
    const StandardErrorTo piped(pipeFds[1]);
    EXPECT_EQ(NameForErrorLine(c.name), c.name);
  }
  for (int fd : {master, terminal, pipeFds[0], pipeFds[1]}) close(fd);
}

}  // namespace
}  // namespace rimo::platform
