// Finding, checking and loading the window module.
#include "platform/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

namespace rimo::platform {

namespace {

std::string ProgramPath() {
  std::array<char, PATH_MAX> path{};
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  return std::string(path.data(), static_cast<std::size_t>(n));
}

// The module at `place`: its description, or null with the reason in `error`. A file that is not
// there is not an error yet: the next place may hold the module.
const RimoWindowModule* LoadModule(const std::string& place, bool& found, std::string& error) {
  found = access(place.c_str(), F_OK) == 0;
  if (!found) return nullptr;
  // Every symbol bound now: a module that does not fit fails here, not in the middle of a run.
  void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : place + ": cannot be loaded";
    return nullptr;
  }
  auto entry = reinterpret_cast<RimoWindowModuleEntry>(dlsym(handle, kWindowModuleEntry));
  const RimoWindowModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->open == nullptr) {
    error = place + " is not a window module";
    return nullptr;
  }
  if (!module->stamp.Matches(kThisBuildStamp)) {
    error = place + " is from another build of rimo";
    return nullptr;
  }
  return module;  // stays loaded: the host it opens runs its code to the end of the process
}

// The places the module is looked for, in order, for a program at `programPath`.
std::vector<std::string> WindowModulePlaces(std::string_view programPath) {
  const std::size_t slash = programPath.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "." : programPath.substr(0, slash));
  return {folder + "/" + kWindowModuleFile, folder + "/../lib/rimo/" + kWindowModuleFile};
}

}  // namespace

bool WindowModuleStamp::Matches(const WindowModuleStamp& other) const {
  return interface == other.interface && machineBytes == other.machineBytes &&
         dosBytes == other.dosBytes && build != nullptr && other.build != nullptr &&
         std::strcmp(build, other.build) == 0;
}

std::unique_ptr<Host> OpenWindowModule(Machine& machine, Dos& dos, std::string& error) {
  const std::string program = ProgramPath();
  if (program.empty()) {
    error = "the program's own path is unknown, so its window module cannot be found";
    return nullptr;
  }
  const std::vector<std::string> places = WindowModulePlaces(program);
  for (const std::string& place : places) {
    bool found = false;
    const RimoWindowModule* module = LoadModule(place, found, error);
    if (!found) continue;
    if (module == nullptr) return nullptr;
    std::array<char, 512> reason{};
    std::unique_ptr<Host> host(module->open(&machine, &dos, reason.data(), reason.size()));
    if (!host) error = reason.data();
    return host;
  }
  error = "no " + std::string(kWindowModuleFile) + " at " + places[0] + " or " + places[1];
  return nullptr;
}

}  // namespace rimo::platform
