#include "lab/screen_replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace voctest::lab;
using namespace voctest;

namespace {

const std::string kStart = "\x1b[?1049h\x1b[22;0;0t";
const std::string kModes = "\x1b[?1h\x1b=\x1b[?25l\x1b[37m\x1b[40m";
const std::string kClear = "\x1b[H\x1b[2J";

TEST(ScreenReplay, KeepsWhatTheRunningProgramWroteSinceItTookTheScreen) {
  const struct {
    const char* what;
    std::vector<std::string> appends;
    std::string kept;
  } cases[] = {
      {"before any program", {"abc", "def"}, "abcdef"},
      {"a program starts", {"old screen", kStart + kModes + kClear + "logo"}, kStart + kModes + kClear + "logo"},
      {"the start split between reads", {"old\x1b[?10", "49h\x1b[22;0;0tnew"}, kStart + "new"},
      {"the next program", {kStart + "one", kClear + "two", kStart + "three"}, kStart + "three"},
  };
  for (const auto& c : cases) {
    // A fresh replay for each case, so no case inherits bytes from the one before.
    lab::ScreenReplay replay;
    for (const std::string& a : c.appends) replay.append(a);
    EXPECT_EQ(replay.bytes(), c.kept) << c.what;
  }
}

TEST(ScreenReplay, PastItsBoundKeepsTheOpeningAndWhatFollowsTheLastClear) {
  lab::ScreenReplay replay(200);
  replay.append(kStart + kModes + kClear + "first screen");
  for (int i = 0; i < 20; ++i) replay.append("\x1b[5;5Hquestion " + std::to_string(i));
  replay.append(kClear + "last screen");
  EXPECT_EQ(replay.bytes(), kStart + kModes + kClear + "last screen");
  // Without a clear to cut at, the oldest bytes after the opening go.
  for (int i = 0; i < 40; ++i) replay.append("0123456789");
  EXPECT_EQ(replay.bytes().size(), 200u);
  EXPECT_EQ(replay.bytes().rfind(kStart + kModes, 0), 0u);
}

}  // namespace

namespace {

// Offsets count every byte the ring wrote: a tab's place holds across the
// cuts, and a place behind a cut asks for a whole redraw.
TEST(ScreenReplay, GivesWhatFollowsAnOffsetUntilACutPassesIt) {
  lab::ScreenReplay replay(200);
  const std::string opening = kStart + kModes + kClear + "first screen";
  replay.append(opening);
  EXPECT_EQ(replay.end(), opening.size());
  EXPECT_EQ(replay.since(0).value(), opening);
  EXPECT_EQ(replay.since(opening.size()).value(), "");
  EXPECT_EQ(replay.since(5).value(), opening.substr(5));
  EXPECT_FALSE(replay.since(opening.size() + 1)) << "beyond the end";

  // Past the bound the middle goes: only what follows the last clear runs on.
  std::uint64_t before_clear = 0;
  for (int i = 0; i < 20; ++i) replay.append("\x1b[5;5Hquestion " + std::to_string(i));
  before_clear = replay.end();
  replay.append(kClear + "last screen");
  EXPECT_EQ(replay.end(), before_clear + kClear.size() + 11);
  EXPECT_EQ(replay.since(before_clear).value(), kClear + "last screen");
  EXPECT_EQ(replay.since(before_clear + 2).value(), kClear.substr(2) + "last screen");
  EXPECT_FALSE(replay.since(before_clear - 1)) << "cut away";
  EXPECT_FALSE(replay.since(0));

  // A new program's screen: what came before it is gone for good.
  const std::uint64_t second = replay.end();
  replay.append("bye" + kStart + "second");
  EXPECT_EQ(replay.bytes(), kStart + "second");
  EXPECT_EQ(replay.since(second + 3).value(), kStart + "second");
  EXPECT_FALSE(replay.since(second)) << "its last bytes went with the old screen";
}

}  // namespace
