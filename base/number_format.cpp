#include "base/number_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace voctest::base {

int round_to_int(float value) {
  if (std::isnan(value)) return 0;
  constexpr float kMax = 2147483520.0f;  // largest float below 2^31
  if (value >= kMax) return std::numeric_limits<int>::max();
  if (value <= -kMax) return std::numeric_limits<int>::min();
  return static_cast<int>(std::nearbyint(value));
}

namespace {

// Digits and exponent of the shortest form with at most 7 significant
// digits that reads back as the same float.
std::string shortest_digits(float magnitude, int& exponent) {
  char buf[32];
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, static_cast<double>(magnitude));
    if (precision >= 7 || std::strtof(buf, nullptr) == magnitude) break;
  }
  // buf is d.ddddde±xx
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

}  // namespace

std::string format_number(float value) {
  std::string out = std::signbit(value) && value != 0.0f ? "-" : " ";
  if (std::isnan(value)) return out + "NaN ";
  if (std::isinf(value)) return out + "Inf ";
  float magnitude = std::fabs(value);
  if (magnitude == 0.0f) return " 0 ";
  int exponent = 0;
  std::string digits = shortest_digits(magnitude, exponent);
  const int count = static_cast<int>(digits.size());
  if (exponent >= 7 || exponent < -8) {
    // Too long for plain digits: mantissa and exponent, as in 1.5E+08.
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    char exp[8];
    std::snprintf(exp, sizeof exp, "E%+03d", exponent);
    out += exp;
  } else if (exponent >= count - 1) {
    out += digits + std::string(static_cast<size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<size_t>(exponent + 1)) + "." + digits.substr(static_cast<size_t>(exponent + 1));
  } else {
    out += "." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return out + " ";
}

std::string format_number(float value, std::string_view mask) {
  const auto point = mask.find('.');
  const int int_positions = static_cast<int>(point == std::string_view::npos ? mask.size() : point);
  const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(mask.size() - point - 1);
  if (!std::isfinite(value)) {
    return "%" + format_number(value).substr(std::signbit(value) ? 0 : 1);
  }
  // Round half away from zero on the exact value; long double holds a
  // float times 10^decimals exactly for the masks in use.
  long double scale = std::pow(10.0L, decimals);
  long double scaled = std::roundl(std::fabs(static_cast<long double>(value)) * scale);
  const bool negative = value < 0 && scaled != 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, scaled / scale);
  std::string body = buf;  // "7.46", "0.11", "100"
  std::string integer_part = body.substr(0, body.find('.'));
  std::string text = (negative ? "-" : "") + body;
  const int used = static_cast<int>(integer_part.size()) + (negative ? 1 : 0);
  if (used > int_positions) return "%" + text;
  return std::string(static_cast<size_t>(int_positions - used), ' ') + text;
}

}  // namespace voctest::base
