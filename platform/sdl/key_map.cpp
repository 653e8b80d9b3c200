// The window's keys to characters and key codes.
#include "platform/sdl/key_map.h"

#include <array>

#include "platform/firmware.h"
#include "platform/host.h"

namespace rimo::platform {

namespace {

// Translates SDL keyboard input in two separate ways. Characters come from keycodes for Escape,
// Enter, Backspace and the arrows, and from text input for printable ASCII; key codes come from a
// scancode table built at compile time. The functions share no mutable state, so they can be
// called in any order. The order of the arrows here fixes the indices LatchedArrow returns.
constexpr std::array<SDL_Scancode, kLatchedArrows> kArrowScancodes = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};

constexpr int kLetters = 26;
constexpr int kDigits = 10;

constexpr auto MakeMatrixKeys() {
  // The 8 counts the keys listed singly below, 44 entries in all; another such key needs a larger
  // count, or the write past the end stops compilation.
  std::array<MatrixKey, 8 + kLetters + kDigits> keys{};
  std::size_t n = 0;
  keys[n++] = {SDL_SCANCODE_ESCAPE, key_code::kEsc};
  keys[n++] = {SDL_SCANCODE_UP, key_code::kUp};
  keys[n++] = {SDL_SCANCODE_DOWN, key_code::kDown};
  keys[n++] = {SDL_SCANCODE_LEFT, key_code::kLeft};
  keys[n++] = {SDL_SCANCODE_RIGHT, key_code::kRight};
  keys[n++] = {SDL_SCANCODE_RETURN, key_code::kEnter};
  keys[n++] = {SDL_SCANCODE_KP_ENTER, key_code::kEnter};
  keys[n++] = {SDL_SCANCODE_BACKSPACE, key_code::kBackspace};
  // The scancodes of A..Z and of 1..9, 0 follow one another, as the key codes do.
  for (int i = 0; i < kLetters; ++i) {
    keys[n++] = {static_cast<SDL_Scancode>(SDL_SCANCODE_A + i),
                 static_cast<std::uint8_t>(key_code::kLetterA + i)};
  }
  for (int i = 0; i < kDigits; ++i) {
    // The last step, i = 9, pairs SDL_SCANCODE_0 with kDigitOne + 9.
    keys[n++] = {static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i),
                 static_cast<std::uint8_t>(key_code::kDigitOne + i)};
  }
  return keys;
}

constexpr auto kMatrixKeys = MakeMatrixKeys();

}  // namespace

std::optional<std::uint8_t> CharacterOfKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_ESCAPE:
      return key_char::kEsc;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return key_char::kEnter;
    case SDLK_BACKSPACE:
      return key_char::kBackspace;
    case SDLK_UP:
      return key_char::kUp;
    case SDLK_DOWN:
      return key_char::kDown;
    case SDLK_LEFT:
      return key_char::kLeft;
    case SDLK_RIGHT:
      return key_char::kRight;
    default:
      return std::nullopt;
  }
}

std::string CharactersOfText(std::string_view utf8) {
  std::string characters;
  for (char c : utf8) {
    // Drops control characters, DEL and every byte of a multi-byte UTF-8 sequence, whether char is
    // signed or not: "aé" gives "a".
    if (c >= 0x20 && c <= 0x7E) characters += c;
  }
  return characters;
}

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const MatrixKey> MatrixKeys() { return kMatrixKeys; }

// Up gives 0 and right gives 3; test the optional itself, since 0 is a valid index.
std::optional<int> LatchedArrow(SDL_Scancode scancode) {
  for (int i = 0; i < kLatchedArrows; ++i) {
    if (kArrowScancodes[i] == scancode) return i;
  }
  return std::nullopt;
}

}  // namespace rimo::platform
