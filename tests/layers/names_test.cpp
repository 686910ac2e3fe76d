// Every product header in one translation unit, with the tool's command
// header beside them: each layer's names stand in a namespace of their own,
// so that none clashes with another layer's. The build fails here if two do.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "counsellor/commands/command.h"
#include "every_header.h"

namespace {

using namespace voctest::base;
using namespace voctest::counsellor;

// The tool's error() and base's numbered errors in one scope: each name
// still reaches its own layer's thing.
TEST(LayerNames, TheToolsErrorAndBasesErrorNumbersMeet) {
  static_assert(std::is_same_v<decltype(&voctest::counsellor::error), void (*)(const std::string&)>);
  EXPECT_EQ(error_message(error::device_fault), "Device fault");
  EXPECT_EQ(error_message(error::file_not_found), "File not found");
}

}  // namespace
