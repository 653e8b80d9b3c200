// Splitting a full name into its folder part, its name and its extension. "/" is the only
// separator; the two bytes of a Shift-JIS double-byte character are passed over together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rimo::driver {

// A lead byte pairs only with a valid trail byte, so names in other encodings never hide a "/".
bool IsShiftJisLead(unsigned char byte);
bool IsShiftJisTrail(unsigned char byte);

// Length of the folder part: everything up to and including the last "/" (0 when there is none).
std::size_t DirectoryPartLength(std::string_view path);

struct PathParts {
  std::string_view directory;  // up to and including the last "/"
  std::string_view name;       // from there up to the first "."
  std::string_view extension;  // from that "." to the end, "." included; empty when there is none
};

// The whole name and extension are kept, however long.
PathParts SplitPath(std::string_view path);

// The name with another extension: the folder part, the last component up to its first ".",
// then "." and `extension`: ../pics/girl -> ../pics/girl.pi, a.b/c.d.e -> a.b/c.pi. The file
// name of the command line, the companion files (.doc, .rgb) and the saver's .rgb all follow it.
std::string WithExtension(std::string_view path, std::string_view extension);

// The longest name the system opens: PATH_MAX bytes with the terminating NUL.
constexpr std::size_t kLongestPath = 4095;

// A name longer than kLongestPath ends the run with exit status 1 and one line on standard
// error naming `what` ("file name", "copy destination") and its length.
void RequireOpenableLength(std::string_view name, std::string_view what);

}  // namespace rimo::driver
