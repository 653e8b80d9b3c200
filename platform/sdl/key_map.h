// What the window's keys mean to the program. Characters come from text input for the printable
// keys and from key-down events for the keys that type no text (Esc, Enter, the arrows,
// Backspace), never from both for one key. The key matrix follows the keyboard's state for Esc,
// the arrows, Enter, Backspace, the letters and the digits (key codes in platform/host.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rimo::platform {

// The character a key-down event queues; nothing for keys whose characters come as text.
std::optional<std::uint8_t> CharacterOfKey(SDL_Keycode key);

// The characters a text-input event queues: its printable ASCII bytes. Text beyond ASCII (other
// layouts, input methods) has no character on the emulated keyboard and queues nothing.
std::string CharactersOfText(std::string_view utf8);

struct MatrixKey {
  SDL_Scancode scancode;
  std::uint8_t keyCode;
};
// Every key the matrix follows; one key code may come from more than one key (both Enters).
std::span<const MatrixKey> MatrixKeys();

// The arrows are latched: a tap between two looks at the matrix still counts as held once.
// Their index 0..3, or nothing for another key.
std::optional<int> LatchedArrow(SDL_Scancode scancode);
constexpr int kLatchedArrows = 4;

}  // namespace rimo::platform
