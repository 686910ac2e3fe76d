#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/page_message_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_page_message_input(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
