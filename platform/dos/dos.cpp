/*
 * Sets up and tears down the state behind a Dos and answers environment look-ups. The environment
 * is settled first, since both the console rendering and the encoding of names are chosen from it.
 */
#include "platform/dos/dos.h"

#include <unistd.h>

#include <ctime>

#include "platform/dos/impl.h"
#include "platform/dos/names.h"
#include "formats/sjis.h"

extern char** environ;

namespace rimo::platform {

namespace {

std::vector<std::string> ChooseEnvironment(const DosOptions& options) {
  if (!options.useProcessEnvironment || !options.environment.empty()) return options.environment;
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

bool EnvironmentNamesUtf8(const std::vector<std::string>& environment) {
  // The first variable with a value decides alone: with LC_ALL empty and LC_CTYPE=C, a UTF-8 LANG
  // is not looked at.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string value = LookUpEntry(environment, name);
    if (!value.empty()) return LocaleNameIsUtf8(value);
  }
  return LocaleNameIsUtf8("");
}

ConsoleRendering ChooseRendering(const DosOptions& options,
                                 const std::vector<std::string>& environment) {
  if (options.rendering != ConsoleRendering::kAuto) return options.rendering;
  const std::string forced = LookUpEntry(environment, "RIMO_CONSOLE");
  if (EqualFolded(forced, "raw")) return ConsoleRendering::kRaw;
  if (EqualFolded(forced, "utf-8")) return ConsoleRendering::kUtf8;
  if (EqualFolded(forced, "sjis")) return ConsoleRendering::kSjis;
  if (isatty(options.stdoutFd) == 0) return ConsoleRendering::kRaw;
  return EnvironmentNamesUtf8(environment) ? ConsoleRendering::kUtf8 : ConsoleRendering::kSjis;
}

}  // namespace

std::string LookUpEntry(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    // The "=" test keeps LANG from matching "LANGUAGE=ja", and the size test keeps that index in
    // range. The first match wins; a missing name and an empty value both give "".
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// Members initialise in the order the struct declares them, not the order here: options must
// precede environment, and environment the two after it.
Dos::Impl::Impl(DosOptions opts)
    : options(std::move(opts)),
      environment(ChooseEnvironment(options)),
      renderer(ChooseRendering(options, environment)),
      namesFromUtf8(EnvironmentNamesUtf8(environment)) {}

Dos::Dos(DosOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  tzset();
  if (impl_->options.installSignalHandlers) impl_->InstallSignalHandlers();
}

Dos::~Dos() {
  // Output goes first, while SIGPIPE is still ignored if the handlers were installed; restored
  // earlier, a closed pipe could kill the process.
  ConsoleFinish();
  impl_->CloseAll();
  if (impl_->signalsInstalled) impl_->RestoreSignalHandlers();
}

std::string Dos::GetEnv(std::string_view name) const {
  std::string upper(name);
  for (char& c : upper) {
    // Only ASCII letters change, so an entry stored in lower case is never found.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return LookUpEntry(impl_->environment, upper);
}

FaultPlan& Dos::faults() { return impl_->faults; }

}  // namespace rimo::platform
