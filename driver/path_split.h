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

// The name of a companion file: the name up to and including its first "." (its folder part
// included), then `extension`, as in GIRL.PI -> GIRL.rgb. A name without a "." gives the
// extension alone. The viewer writes its ".rgb" file and the saver looks for it by this rule.
std::string CompanionName(std::string_view name, std::string_view extension);

}  // namespace rimo::driver
