#include "network/suppression.h"

#include <algorithm>
#include <stdexcept>

namespace voctest::network {
namespace {

void suppress_children(CountNode& node, int threshold) {
  int hidden = 0;
  for (CountNode& child : node.children) {
    if (child.count > 0 && child.count < threshold) {
      child.shown = CountNode::Shown::small;
      ++hidden;
    }
  }
  // A visible parent with one hidden child gives it away by difference; a
  // hidden parent with every child shown gives itself away by the sum.
  const bool parent_hidden = node.shown != CountNode::Shown::value;
  const int needed = parent_hidden ? 1 : (hidden == 1 ? 2 : 0);
  while (hidden < needed) {
    CountNode* smallest = nullptr;
    for (CountNode& child : node.children)
      if (child.shown == CountNode::Shown::value && (!smallest || child.count < smallest->count)) smallest = &child;
    if (!smallest) break;
    smallest->shown = CountNode::Shown::complementary;
    ++hidden;
  }
  for (CountNode& child : node.children) suppress_children(child, threshold);
}

}  // namespace

void suppress(CountNode& root, int threshold) {
  if (threshold < kMinThreshold)
    throw std::invalid_argument("o limite de supressão não pode ser menor que " + std::to_string(kMinThreshold));
  root.shown = root.count > 0 && root.count < threshold ? CountNode::Shown::small : CountNode::Shown::value;
  suppress_children(root, threshold);
}

std::string cell_text(const CountNode& node, int threshold) {
  switch (node.shown) {
    case CountNode::Shown::value:
      return std::to_string(node.count);
    case CountNode::Shown::small:
      return "menos de " + std::to_string(threshold);
    case CountNode::Shown::complementary:
      break;
  }
  return "oculto";
}

}  // namespace voctest::network
