#include "school/dates.h"

#include <charconv>
#include <cstdio>

#include "school/text_match.h"

namespace voctest::school {

using namespace base;

namespace {

// Reads exactly `min`..`max` digits at the front of `text`, consuming them.
std::optional<int> digits(std::string_view& text, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') ++n;
  if (n < min) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + n, value);
  text.remove_prefix(n);
  return value;
}

bool take(std::string_view& text, std::string_view one_of) {
  if (text.empty() || one_of.find(text.front()) == std::string_view::npos) return false;
  text.remove_prefix(1);
  return true;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool has_time = false;
};

// The date's fields, with what follows it: nothing, or one of `separators`
// and "H:MM" or "HH:MM" ending the text.
std::optional<Fields> with_time(Fields f, std::string_view rest, std::string_view separators) {
  if (rest.empty()) return f;
  if (!take(rest, separators)) return std::nullopt;
  const auto h = digits(rest, 1, 2);
  if (!h || !take(rest, ":")) return std::nullopt;
  const auto mi = digits(rest, 2, 2);
  if (!mi || !rest.empty()) return std::nullopt;
  f.hour = *h;
  f.minute = *mi;
  f.has_time = true;
  return f;
}

std::optional<Fields> iso_fields(std::string_view t) {
  const auto y = digits(t, 4, 4);
  if (!y || !take(t, "-")) return std::nullopt;
  const auto m = digits(t, 1, 2);
  if (!m || !take(t, "-")) return std::nullopt;
  const auto d = digits(t, 1, 2);
  if (!d) return std::nullopt;
  return with_time({*y, *m, *d}, t, " T");
}

std::optional<Fields> day_first_fields(std::string_view t) {
  const auto d = digits(t, 1, 2);
  if (!d || t.empty()) return std::nullopt;
  const char separator = t.front();
  if (!take(t, "/.-")) return std::nullopt;
  const auto m = digits(t, 1, 2);
  if (!m || t.empty() || t.front() != separator) return std::nullopt;
  t.remove_prefix(1);
  const auto y = digits(t, 4, 4);
  if (!y) return std::nullopt;
  return with_time({*y, *m, *d}, t, " ");
}

std::string formatted(std::time_t when, bool day_first, bool with_time) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[48];
  const int year = local.tm_year + 1900;
  const int n = day_first ? std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1, year)
                          : std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, local.tm_mon + 1, local.tm_mday);
  std::string out(text, static_cast<std::size_t>(n));
  if (with_time) {
    std::snprintf(text, sizeof text, " %02d:%02d", local.tm_hour, local.tm_min);
    out += text;
  }
  return out;
}

}  // namespace

std::optional<LocalDate> parse_local_date(std::string_view text) {
  const std::string_view t = trimmed(text);
  std::optional<Fields> f = iso_fields(t);
  if (!f) f = day_first_fields(t);
  if (!f || f->year < 1900 || f->hour > 23 || f->minute > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = f->year - 1900;
  tm.tm_mon = f->month - 1;
  tm.tm_mday = f->day;
  tm.tm_hour = f->hour;
  tm.tm_min = f->minute;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // mktime carries 31/02 into March: such a date is not one.
  if (when == -1 || tm.tm_mday != f->day || tm.tm_mon != f->month - 1 || tm.tm_year != f->year - 1900)
    return std::nullopt;
  return LocalDate{when, f->has_time};
}

std::string date_text(std::time_t when, bool with_time) { return formatted(when, false, with_time); }

std::string day_first_date_text(std::time_t when, bool with_time) { return formatted(when, true, with_time); }

}  // namespace voctest::school
