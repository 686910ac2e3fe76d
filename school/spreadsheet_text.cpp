#include "school/spreadsheet_text.h"

namespace voctest::school {

namespace {

bool is_plain_number(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  // A decimal point or, as a Portuguese spreadsheet writes it, a comma.
  const std::size_t point = text.find_first_of(".,");
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && digits(fraction);
}

}  // namespace

bool reads_as_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
         !is_plain_number(text);
}

std::string spreadsheet_text(std::string_view text) {
  if (!reads_as_formula(text)) return std::string(text);
  std::string out = "'";
  out += text;
  return out;
}

void append_csv_field(std::string& out, std::string_view text, char separator) {
  const bool formula = reads_as_formula(text);
  const char special[] = {separator, '"', '\r', '\n', '\0'};
  if (!formula && text.find_first_of(special) == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace voctest::school
