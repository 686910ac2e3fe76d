#pragma once

// A fixed array numbered from 1, as the test's questions, answers,
// professions and profile digits are: slot i of a `Slots<T, N>` is
// `s[i]` for i in 1..N, with no unused slot 0 to skip or to fill. Iterating
// visits slots 1..N in order; `data()` is slot 1's value, for loops over
// the whole run and for byte layouts.

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>

namespace voctest::base {

template <typename T, int N>
class Slots {
  static_assert(N > 0, "a slot array holds at least slot 1");

 public:
  using value_type = T;
  using iterator = typename std::array<T, N>::iterator;
  using const_iterator = typename std::array<T, N>::const_iterator;

  static constexpr int kFirst = 1;
  static constexpr int kLast = N;

  constexpr Slots() = default;
  // Slot i from values[i - 1], for tables written out in order.
  constexpr explicit Slots(const std::array<T, N>& values) : values_(values) {}

  static constexpr int size() { return N; }
  static constexpr bool holds(int slot) { return slot >= 1 && slot <= N; }

  // Widened before the 1 is taken off, so that the offset folds into the
  // address instead of costing two instructions in a hot loop.
  constexpr T& operator[](int slot) {
    assert(holds(slot));
    return values_[static_cast<std::size_t>(slot) - 1];
  }
  constexpr const T& operator[](int slot) const {
    assert(holds(slot));
    return values_[static_cast<std::size_t>(slot) - 1];
  }

  constexpr T* data() { return values_.data(); }
  constexpr const T* data() const { return values_.data(); }
  constexpr iterator begin() { return values_.begin(); }
  constexpr iterator end() { return values_.end(); }
  constexpr const_iterator begin() const { return values_.begin(); }
  constexpr const_iterator end() const { return values_.end(); }
  // The slots from `slot` to the end.
  constexpr iterator from(int slot) {
    assert(slot >= 1 && slot <= N + 1);
    return values_.begin() + (slot - 1);
  }
  constexpr const_iterator from(int slot) const {
    assert(slot >= 1 && slot <= N + 1);
    return values_.begin() + (slot - 1);
  }

  constexpr void fill(const T& value) { values_.fill(value); }

  friend constexpr bool operator==(const Slots&, const Slots&) = default;
  friend constexpr auto operator<=>(const Slots&, const Slots&) = default;

 private:
  std::array<T, N> values_{};
};

}  // namespace voctest::base
