#include "network/suppression.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace voctest::network;

namespace {

CountNode node(const std::string& label, std::vector<CountNode> children) {
  CountNode n{label, 0, std::move(children)};
  for (const CountNode& c : n.children) n.count += c.count;
  return n;
}
CountNode leaf(const std::string& label, long count) { return {label, count, {}}; }

// Every cell's text, "label=text", depth first.
std::vector<std::string> shown(const CountNode& root, int threshold = kDefaultThreshold) {
  std::vector<std::string> out;
  std::function<void(const CountNode&)> walk = [&](const CountNode& n) {
    out.push_back(n.label + "=" + cell_text(n, threshold));
    for (const CountNode& c : n.children) walk(c);
  };
  walk(root);
  return out;
}

TEST(Suppression, SmallCellsAndOneMoreWhereTheDifferenceWouldTell) {
  struct Case {
    std::vector<long> children;
    int threshold;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{3, 20, 30}, 10, {"p=53", "0=menos de 10", "1=oculto", "2=30"}},
      {{3, 4, 30}, 10, {"p=37", "0=menos de 10", "1=menos de 10", "2=30"}},
      {{12, 30}, 10, {"p=42", "0=12", "1=30"}},
      {{0, 12, 30}, 10, {"p=42", "0=0", "1=12", "2=30"}},
      {{9, 10}, 10, {"p=19", "0=menos de 10", "1=oculto"}},
      {{4, 6, 7}, 5, {"p=17", "0=menos de 5", "1=oculto", "2=7"}},
      {{5, 3}, 10, {"p=menos de 10", "0=menos de 10", "1=menos de 10"}},
  };
  for (const Case& c : cases) {
    std::vector<CountNode> children;
    for (std::size_t k = 0; k < c.children.size(); ++k) children.push_back(leaf(std::to_string(k), c.children[k]));
    CountNode root = node("p", children);
    suppress(root, c.threshold);
    EXPECT_EQ(shown(root, c.threshold), c.expected) << c.children.size();
  }
}

TEST(Suppression, NoHiddenCellComesBackThroughTheLevelsAbove) {
  // A school of 5 hides its sibling; the sibling's classes, all large, would
  // add up to it, and then the small school would be the DRE's difference.
  CountNode network =
      node("rede", {node("Leste", {leaf("escola pequena", 5), node("escola grande", {leaf("9A", 50), leaf("9B", 45)})}),
                    leaf("Norte", 40)});
  suppress(network);
  EXPECT_EQ(shown(network), (std::vector<std::string>{"rede=140", "Leste=100", "escola pequena=menos de 10",
                                                      "escola grande=oculto", "9A=50", "9B=oculto", "Norte=40"}));
}

TEST(Suppression, TheThresholdIsNeverBelowFive) {
  CountNode root = node("p", {leaf("a", 3)});
  EXPECT_THROW(suppress(root, 4), std::invalid_argument);
  EXPECT_NO_THROW(suppress(root, 5));
  EXPECT_EQ(cell_text(root.children[0], 5), "menos de 5");
}

}  // namespace
