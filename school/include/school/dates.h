#pragma once

// Dates as the counsellor's tool reads and writes them, in local time: the
// roster's `data` column in, the lists, exports and pages out.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace voctest::school {

// A date read from text, and whether the text gave a time of day.
struct LocalDate {
  std::time_t when = 0;
  bool has_time = false;
};

// "2026-03-14", "14/03/2026", "14-03-2026" or "14.03.2026", optionally
// followed by " HH:MM" (or "THH:MM" after the ISO form); surrounding blanks
// aside. Nothing when the text is not a date of the calendar.
std::optional<LocalDate> parse_local_date(std::string_view text);

// "2026-03-14 09:30", the form of the exports; "2026-03-14" without the time.
std::string date_text(std::time_t when, bool with_time = true);
// "14/03/2026 09:30", the form people read; "14/03/2026" without the time.
std::string day_first_date_text(std::time_t when, bool with_time = true);

}  // namespace voctest::school
