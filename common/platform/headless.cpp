/*
 * Plays the machine for tests from a key script and a virtual clock, and records output in public
 * fields. Every poll either takes the front key, counts down its delay, or counts towards the idle
 * limit.
 */
#include "common/platform/headless.h"

#include "base/errors.h"

namespace voctest::common {

using namespace base;

void HeadlessPlatform::press(std::string key, long after_polls) { keys_.push_back({std::move(key), after_polls}); }

void HeadlessPlatform::type(std::string_view text) {
  for (char ch : text) press(std::string(1, ch));
}

std::string HeadlessPlatform::wait_key(TimePoint until) {
  ++polls;
  if (!keys_.empty()) {
    idle_polls_ = 0;
    Key& next = keys_.front();
    // With after_polls 2, two polls return "" and the third gives the key. An empty poll moves the
    // clock to `until`, never back; a delivered key leaves it alone.
    if (next.after_polls <= 0) {
      std::string key = std::move(next.text);
      keys_.pop_front();
      return key;
    }
    --next.after_polls;
  } else if (++idle_polls_ > idle_poll_limit) {
    throw ScriptExhausted{};
  }
  if (until > now_) now_ = until;
  return "";
}

void HeadlessPlatform::present(const Screen&, int, int, bool) { ++presents; }

void HeadlessPlatform::tone(int frequency, double seconds, TimePoint start) {
  tones.push_back({frequency, seconds, start});
}

void HeadlessPlatform::print_bytes(std::string_view bytes) {
  if (!printer_online) throw ConsoleError(error::device_fault);
  printed += bytes;
}

void HeadlessPlatform::end_print_job() {
  if (!printer_online) throw ConsoleError(error::device_fault);
  ++print_jobs;
}

}  // namespace voctest::common
