// Why a picture could not be shown, in words, for the line the viewer writes on standard error
// (the console keeps the old program's short line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace rimo::driver {

// The reason the decode of `name` ended with `status` (not 0): what the Pi library finds wrong
// with the file's header, read again through the dos layer, or else what the status says.
std::string PictureProblem(platform::Dos& dos, std::string_view name, std::int16_t status);

}  // namespace rimo::driver
