// Keys and the console's control sequences.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/firmware.h"

namespace rimo::display {

// The next character, 0 when none is waiting.
std::uint8_t ReadKeyNoWait(platform::Firmware& firmware);
// Non-zero while the key with this key code is held (a fresh matrix every call).
std::uint8_t IsKeyDown(platform::Firmware& firmware, std::uint8_t keyCode);
// Polls until a character other than 0 arrives and returns it.
std::uint8_t WaitKey(platform::Firmware& firmware);
// Clears the graphics screen.
void ClearScreen(platform::Firmware& firmware);

namespace console {
constexpr std::string_view kClearDocument = "\x1b[2J";  // before a document's first line
constexpr std::string_view kClearText = "\x1b*";        // before each name line and key wait
constexpr std::string_view kViewerOn = "\x1b[1v";
constexpr std::string_view kViewerOff = "\x1b[0v";
}  // namespace console

}  // namespace rimo::display
