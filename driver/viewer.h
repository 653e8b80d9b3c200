#pragma once

#include <string_view>

#include "driver/settings.h"

namespace rimo::driver {

// Shows every Pi file matching the pattern in turn.
void RunViewer(Context& context, std::string_view pattern);
// Shows one image (name with its folder part).
void ViewImage(Context& context, std::string_view name);

}  // namespace rimo::driver
