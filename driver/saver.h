#pragma once

#include <string_view>

#include "driver/settings.h"

namespace rimo::driver {

// Saves the rectangle of Settings from the screen as the Pi file `fileName`.
void RunSave(Context& context, std::string_view fileName);

}  // namespace rimo::driver
