// Finishes a PNG that a test set up with libspng's encoder: encodes the rows, takes the bytes and
// frees the context.
#pragma once

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace rimo::test {

inline std::vector<std::uint8_t> FinishSpngEncode(spng_ctx* ctx,
                                                  const std::vector<std::uint8_t>& rows) {
  EXPECT_EQ(spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
  std::size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<std::uint8_t> png(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return png;
}

}  // namespace rimo::test
