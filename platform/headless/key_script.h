// The headless host's key script: what RIMO_KEYS (or the file named by RIMO_KEYS_FILE) says the
// user types, read in order. Tokens are separated by blanks (space, tab, line ends) or commas:
//   wait:N            let N frames (0 to 999999999) pass before the next token
//   B, d, 7, ...      one printable character: press and release that key (queues the character;
//                     letters and digits also hold their key in the matrix for one frame)
//   esc enter up down left right
//                     press and release that key likewise (Esc queues 1Bh, Enter 0Dh, the arrows
//                     1Eh up, 1Fh down, 1Dh left, 1Ch right); a pressed Esc is only its
//                     character, never seen held in the matrix (hold:esc holds it)
//   hold:KEY release:KEY
//                     KEY one of esc, up, down, left, right: change the key matrix only
// Names are lower case. A press takes its frame: the token after it applies when the key has been
// released. The first token that is none of these ends the script there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rimo::platform {

struct KeyStep {
  enum class Kind { kWait, kPress, kHold, kRelease };
  Kind kind = Kind::kWait;
  std::uint32_t frames = 0;             // kWait
  std::uint8_t character = 0;           // kPress: the character queued
  std::optional<std::uint8_t> keyCode;  // the key in the matrix; a press of "?" has none
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

struct KeyScript {
  std::vector<KeyStep> steps;  // the tokens before the first bad one
  std::string badToken;        // that token; empty when every token was good
};

KeyScript ParseKeyScript(std::string_view text);

}  // namespace rimo::platform
