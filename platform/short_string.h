// Length-prefixed byte strings of a fixed capacity. Storing a longer text keeps its first bytes and
// reports nothing, as the program's fixed-size name and comment fields always did.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rimo {

template <std::size_t Capacity>
class ShortString {
  static_assert(Capacity <= 255, "the length must fit its byte");

 public:
  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose

  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
    std::copy_n(text.data(), length_, bytes_.data());
  }
  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  void Append(std::string_view text) {
    std::string joined(View());
    joined.append(text);
    Assign(joined);
  }
  void Clear() { length_ = 0; }

  std::string_view View() const { return {bytes_.data(), length_}; }
  std::string Str() const { return std::string(View()); }
  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  static constexpr std::size_t capacity = Capacity;

  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }

 private:
  std::uint8_t length_ = 0;
  std::array<char, Capacity> bytes_{};
};

}  // namespace rimo
