// The key codes of the typing keys, shared by both hosts.
#include "platform/host.h"

namespace rimo::platform {

std::optional<std::uint8_t> KeyCodeOfCharacter(std::uint8_t character) {
  if (character >= 'a' && character <= 'z') character = static_cast<std::uint8_t>(character - 32);
  if (character >= 'A' && character <= 'Z') {
    return static_cast<std::uint8_t>(key_code::kLetterA + (character - 'A'));
  }
  if (character == '0') return static_cast<std::uint8_t>(key_code::kDigitOne + 9);
  if (character >= '1' && character <= '9') {
    return static_cast<std::uint8_t>(key_code::kDigitOne + (character - '1'));
  }
  return std::nullopt;
}

}  // namespace rimo::platform
