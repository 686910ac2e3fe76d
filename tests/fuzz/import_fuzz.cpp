#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/import_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_import_input(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
