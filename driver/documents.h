// Companion documents: the pager, the copy of an image with its document, the time-keeping copy.
#pragma once

#include <string_view>

#include "driver/settings.h"

namespace rimo::driver {

void ShowDocument(Context& context, std::string_view name);
void CopyImageWithDocument(Context& context, std::string_view imageName);
void CopyFileKeepTime(Context& context, std::string_view source, std::string_view destination);

}  // namespace rimo::driver
