#pragma once

#include <string_view>

#include "driver/settings.h"

namespace rimo::driver {

// Shows every Pi file matching the pattern in turn.
void RunViewer(Context& context, std::string_view pattern);
// Shows the one file `name` exactly as named, with the viewer's console lines around it.
void RunViewerOnFile(Context& context, std::string_view name);
// Shows one image (name with its folder part; shownName as its name line shows it).
void ViewImage(Context& context, std::string_view name, std::string_view shownName);

}  // namespace rimo::driver
