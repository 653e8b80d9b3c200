// Directory search: the folder is read once at FindFirst, matched and sorted; FindNext walks on.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"
#include "platform/dos/impl.h"
#include "platform/dos/names.h"

namespace rimo::platform {

namespace {

// An entry carrying one of these bits is returned only if the caller's attributes hold that bit
// too. Read-only is not among them, so read-only files are found whatever was asked for.
constexpr std::uint8_t kChosenByTheSet = dos_attr::kHidden | dos_attr::kSystem | dos_attr::kDirectory;

// The entry as the search shows it; false for what a search never returns.
bool DescribeEntry(const std::string& folder, std::string_view name, Search::Entry& entry) {
  struct stat st {};
  // stat follows symbolic links, so a link shows its target's type and size, and one that leads
  // nowhere is left out.
  if (stat(JoinName(folder, name).c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  entry.name = std::string(name);
  entry.attributes = 0;
  if (S_ISDIR(st.st_mode)) entry.attributes |= dos_attr::kDirectory;
  if (name.starts_with('.')) entry.attributes |= dos_attr::kHidden;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.attributes |= dos_attr::kReadOnly;
  entry.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

}  // namespace

std::uint16_t Dos::FindFirst(std::string_view pattern, std::uint8_t attributes, Search& search) {
  // Cleared before anything can fail: after an error return, FindNext finds no entries left over
  // from an earlier search.
  search = Search{};
  const std::string folder = impl_->foldedNames.Resolve(FolderOf(pattern));
  const std::string_view wanted = LastComponent(pattern);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return dos_error::kPathNotFound;
    return DosErrorFromErrno(error, IoDirection::kRead);
  }
  while (const dirent* found = readdir(dir)) {
    const std::string_view name(found->d_name);
    if (name == "." || name == ".." || !MatchWildcard(wanted, name)) continue;
    Search::Entry entry;
    if (!DescribeEntry(folder, name, entry)) continue;
    // A folder named ".x" carries the directory and hidden bits; asking for directories alone
    // leaves the hidden bit standing here, so it is skipped.
    if ((entry.attributes & kChosenByTheSet & ~attributes) != 0) continue;
    search.entries.push_back(std::move(entry));
  }
  closedir(dir);
  // readdir promises no order.
  std::sort(search.entries.begin(), search.entries.end(),
            [](const Search::Entry& a, const Search::Entry& b) { return LessFolded(a.name, b.name); });
  // The first match is handed out like the later ones, so a search without matches answers
  // kNoMoreFiles here.
  return FindNext(search);
}

std::uint16_t Dos::FindNext(Search& search) {
  // next stays at the end, so further calls give the same answer.
  if (search.next >= search.entries.size()) {
    search.name.clear();
    search.attributes = 0;
    search.size = 0;
    return dos_error::kNoMoreFiles;
  }
  const Search::Entry& entry = search.entries[search.next++];
  search.name = entry.name;
  search.attributes = entry.attributes;
  search.size = entry.size;
  return 0;
}

}  // namespace rimo::platform
