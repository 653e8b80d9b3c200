// How the dos layer reads names: "/" separates folders ("\" and ":" are ordinary characters), and
// a name is matched to the entries on disk as MS-DOS did, with ASCII case folded.
#pragma once

#include <string>
#include <string_view>

namespace rimo::platform {

char FoldAscii(char c);  // A-Z to a-z; every other byte unchanged
bool EqualFolded(std::string_view a, std::string_view b);
// Orders by bytes with ASCII case folded; names equal so are ordered by their bytes.
bool LessFolded(std::string_view a, std::string_view b);

// "*" stands for any run of bytes, "?" for exactly one byte; every other byte, "[" and "\"
// included, stands for itself with ASCII case folded.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// The name as it is on disk: component by component, the entry that matches exactly or else the
// one that matches with ASCII case folded (of several such, the first by bytes). Components with
// no match, and all after them, stay as given, so a create makes the name as written.
std::string ResolveName(std::string_view name);

// Everything before the last "/" of `path`: "." when there is none, "/" when it is the first byte.
std::string FolderOf(std::string_view path);
// Everything after the last "/" of `path`.
std::string_view LastComponent(std::string_view path);
// `folder` and `name` joined by one "/".
std::string JoinName(std::string_view folder, std::string_view name);

}  // namespace rimo::platform
