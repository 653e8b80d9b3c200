/*
 * Cuts a path into a folder, a name and an extension, builds names with another extension from
 * those pieces, and ends the run on a name too long to open. The walk goes forward from the first
 * byte, because whether a byte is the second half of a double-byte character depends on what
 * precedes it.
 */
#include "driver/path_split.h"

#include <string>

#include "platform/error_line.h"
#include "platform/exit.h"

namespace rimo::driver {

bool IsShiftJisLead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsShiftJisTrail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

std::size_t DirectoryPartLength(std::string_view path) {
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (IsShiftJisLead(byte) && i + 1 < path.size() &&
        IsShiftJisTrail(static_cast<unsigned char>(path[i + 1]))) {
      i += 2;
      continue;
    }
    if (byte == '/') length = i + 1;
    ++i;
  }
  return length;
}

// The parts are views into the text behind `path`, so that text must outlive them.
PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const std::size_t folder = DirectoryPartLength(path);
  parts.directory = path.substr(0, folder);
  const std::string_view rest = path.substr(folder);
  // Only the last component is searched, so dots in folders don't count: a.b/c.d.e gives the
  // folder a.b/ and the extension .d.e.
  const std::size_t dot = rest.find('.');
  // Without a dot, npos as the count takes the whole rest.
  parts.name = rest.substr(0, dot);
  parts.extension = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot);
  return parts;
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  const PathParts parts = SplitPath(path);
  std::string renamed(parts.directory);
  renamed.append(parts.name);
  renamed.push_back('.');
  renamed.append(extension);
  return renamed;
}

void RequireOpenableLength(std::string_view name, std::string_view what) {
  if (name.size() <= kLongestPath) return;
  platform::ErrorLine("the " + std::string(what) + " is too long (" + std::to_string(name.size()) +
                      " bytes, at most " + std::to_string(kLongestPath) + ")");
  EndRun(kExitNotDone);
}

}  // namespace rimo::driver
