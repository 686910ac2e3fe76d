#pragma once

// Small cells kept from the network's figures. A figure that counts fewer
// students than the threshold (10 unless set, never below 5) shows "menos
// de 10"; within the fixed hierarchy (network, DRE, school, class, and sex
// within each) one more cell is hidden wherever the small one could be had
// by difference from its parent and its siblings, and where a hidden cell's
// children would add up to it.
//
// A zero tells of no one and is shown. The children of a node are a whole breakdown of it: what they do not
// cover (students whose sex is not said) is a child of its own, so that no
// remainder gives a hidden cell away.

#include <string>
#include <vector>

namespace voctest::network {

inline constexpr int kDefaultThreshold = 10;
inline constexpr int kMinThreshold = 5;

struct CountNode {
  std::string label;
  long count = 0;
  std::vector<CountNode> children;
  enum class Shown { value, small, complementary };
  Shown shown = Shown::value;
};

// Marks every node of the tree, the root included. Throws
// std::invalid_argument for a threshold below kMinThreshold.
void suppress(CountNode& root, int threshold = kDefaultThreshold);

// What the cell shows: its count, "menos de 10" or "oculto".
std::string cell_text(const CountNode& node, int threshold = kDefaultThreshold);

}  // namespace voctest::network
