/*
 * Finds the entry on disk for a name whose ASCII case may differ. Resolve walks the path, keeps
 * each component that exists as written and asks FindFolded for the others. FindFolded reads a
 * folder into a map from folded name to real name and keeps it until the folder's modification
 * time differs. Added enters the program's own new files and takes over the new time, so that they
 * do not cause another read. One mutex guards these maps.
 */
#include "platform/dos/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace rimo::platform {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as an entry.
  return lstat(path.c_str(), &st) == 0;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// Keeps the first name by bytes of those that fold alike.
void Keep(std::unordered_map<std::string, std::string>& byFolded, std::string_view name) {
  auto [at, added] = byFolded.try_emplace(Folded(name), name);
  // readdir promises no order, so taking the least name makes the choice repeatable: of "Pic.dat"
  // and "PIC.DAT" the second stays, "I" being less than "i".
  if (!added && name < at->second) at->second = name;
}

}  // namespace

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool LessFolded(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Remembers only the latest star; on a mismatch that star takes one more byte and matching resumes
// behind it. With "*ab" and "aab" the first "a" matches, "b" fails on the second "a", the star
// takes one byte and "ab" then fits.
bool MatchWildcard(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ResolveName(std::string_view name) { return FoldedNames().Resolve(name); }

std::string FoldedNames::FindFolded(const std::string& folder, std::string_view component) {
  // The same key that FolderOf gives for a path without a slash, so Added finds the listing stored
  // here.
  const std::string path = folder.empty() ? "." : folder;
  struct stat st {};
  // The time is taken before the folder is read: should it change meanwhile, the stored time is
  // the older one and the next look-up reads again.
  if (stat(path.c_str(), &st) != 0) return {};
  std::lock_guard lock(mutex_);
  auto cached = folders_.find(path);
  if (cached == folders_.end() || !SameTime(cached->second.modified, st.st_mtim)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return {};
    Folder read{st.st_mtim, {}};
    while (const dirent* entry = readdir(dir)) Keep(read.byFolded, entry->d_name);
    closedir(dir);
    cached = folders_.insert_or_assign(path, std::move(read)).first;
  }
  const auto found = cached->second.byFolded.find(Folded(component));
  return found == cached->second.byFolded.end() ? std::string() : found->second;
}

void FoldedNames::Added(const std::string& path) {
  const std::string folder = FolderOf(path);
  std::lock_guard lock(mutex_);
  const auto cached = folders_.find(folder);
  // A folder not read so far needs no entry; its first look-up will find the new file on disk.
  if (cached == folders_.end()) return;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    folders_.erase(cached);
    return;
  }
  Keep(cached->second.byFolded, LastComponent(path));
  cached->second.modified = st.st_mtim;
}

std::string FoldedNames::Resolve(std::string_view name) {
  std::string resolved = name.starts_with('/') ? "/" : "";
  bool found = true;  // every component so far exists
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(at, end - at);
    at = end + 1;
    // Repeated slashes collapse: "a//b" becomes "a/b".
    if (component.empty()) continue;
    std::string exact = JoinName(resolved, component);
    // Below a component without a match nothing can exist, so the rest is joined as given, without
    // further system calls.
    if (!found || component == "." || component == ".." || Exists(exact)) {
      resolved = std::move(exact);
      continue;
    }
    const std::string folded = FindFolded(resolved, component);
    found = !folded.empty();
    resolved = found ? JoinName(resolved, folded) : std::move(exact);
  }
  // The loop drops a final slash; it is put back so that the name still asks for a folder.
  if (name.size() > 1 && name.ends_with('/')) resolved += '/';
  return resolved;
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string JoinName(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

}  // namespace rimo::platform
