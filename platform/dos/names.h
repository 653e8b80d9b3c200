// How the dos layer reads names: "/" separates folders ("\" and ":" are ordinary characters), and
// a name is matched to the entries on disk as MS-DOS did, with ASCII case folded.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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

// ResolveName with the folders it reads kept: a folder is read once and again only when its
// modification time has changed, and the program's own new files are added as they are made, so
// looking up the companions of many pictures in one folder costs one read of it, not one each.
// Safe across threads.
class FoldedNames {
 public:
  std::string Resolve(std::string_view name);
  // The program has just made `path` (created it, or renamed a file to it).
  void Added(const std::string& path);

 private:
  struct Folder {
    struct timespec modified {};
    std::unordered_map<std::string, std::string> byFolded;  // folded name -> first on disk
  };
  // The entry of `folder` that equals `component` with ASCII case folded; "" when there is none.
  std::string FindFolded(const std::string& folder, std::string_view component);

  std::mutex mutex_;
  std::unordered_map<std::string, Folder> folders_;
};

// Everything before the last "/" of `path`: "." when there is none, "/" when it is the first byte.
std::string FolderOf(std::string_view path);
// Everything after the last "/" of `path`.
std::string_view LastComponent(std::string_view path);
// `folder` and `name` joined by one "/".
std::string JoinName(std::string_view folder, std::string_view name);

}  // namespace rimo::platform
