// Reading the key script into steps.
#include "platform/headless/key_script.h"

#include <array>

#include "platform/firmware.h"
#include "platform/host.h"

namespace rimo::platform {

namespace {

// Nine digits reach at most 999999999, which fits 32 bits, so ParseFrames needs no overflow check.
// Leading zeros count toward the limit.
constexpr std::size_t kMaxWaitDigits = 9;

struct NamedKey {
  std::string_view name;
  std::uint8_t character;
  std::uint8_t keyCode;
  bool holdable;  // may follow "hold:" and "release:"
};

constexpr std::array<NamedKey, 6> kNamedKeys = {{
    {"esc", key_char::kEsc, key_code::kEsc, true},
    {"enter", key_char::kEnter, key_code::kEnter, false},
    {"up", key_char::kUp, key_code::kUp, true},
    {"down", key_char::kDown, key_code::kDown, true},
    {"left", key_char::kLeft, key_code::kLeft, true},
    {"right", key_char::kRight, key_code::kRight, true},
}};

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Matches the whole name exactly, case included. The pointer leads into the constant table, so it
// stays valid; null means no such name.
const NamedKey* FindKey(std::string_view name) {
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

std::optional<std::uint32_t> ParseFrames(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxWaitDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<KeyStep> ParseToken(std::string_view token) {
  KeyStep step;
  if (token.size() == 1) {
    const auto c = static_cast<std::uint8_t>(token[0]);
    // Refuses control bytes, DEL and everything from 80h up, so a lone non-ASCII byte is a bad
    // token.
    if (c < 0x21 || c > 0x7E) return std::nullopt;
    step.kind = KeyStep::Kind::kPress;
    step.character = c;
    // Punctuation has no key code: the step then queues its character and leaves the matrix alone.
    step.keyCode = KeyCodeOfCharacter(c);
    return step;
  }
  if (token.starts_with("wait:")) {
    const std::optional<std::uint32_t> frames = ParseFrames(token.substr(5));
    if (!frames) return std::nullopt;
    step.kind = KeyStep::Kind::kWait;
    step.frames = *frames;
    return step;
  }
  for (auto [prefix, kind] : {std::pair{std::string_view("hold:"), KeyStep::Kind::kHold},
                              std::pair{std::string_view("release:"), KeyStep::Kind::kRelease}}) {
    if (!token.starts_with(prefix)) continue;
    const NamedKey* key = FindKey(token.substr(prefix.size()));
    // Once the prefix matches, a wrong key is final: "hold:enter" is in the table but not
    // holdable, and "hold:a" is not in it.
    if (key == nullptr || !key->holdable) return std::nullopt;
    step.kind = kind;
    step.keyCode = key->keyCode;
    return step;
  }
  const NamedKey* key = FindKey(token);
  if (key == nullptr) return std::nullopt;
  step.kind = KeyStep::Kind::kPress;
  step.character = key->character;
  step.keyCode = key->keyCode;
  return step;
}

}  // namespace

KeyScript ParseKeyScript(std::string_view text) {
  KeyScript script;
  std::size_t at = 0;
  while (at < text.size()) {
    // Skipping separators here means a token is never empty. HeadlessHost relies on that, since it
    // takes an empty badToken to mean that the script was good.
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    const std::optional<KeyStep> step = ParseToken(token);
    // Steps already read are kept: "B wait:x d" yields the press of B and the bad token "wait:x",
    // and d is never looked at.
    if (!step) {
      // The token is a view into the caller's text, so it is copied to outlive it.
      script.badToken = std::string(token);
      break;
    }
    script.steps.push_back(*step);
    at = end;
  }
  return script;
}

}  // namespace rimo::platform
