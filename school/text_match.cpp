#include "school/text_match.h"

#include <algorithm>
#include <utility>

namespace voctest::school {

using namespace base;

namespace {

struct Fold {
  std::string_view from;
  char to;
};

// The accented letters of Portuguese (and their neighbours in Latin-1).
constexpr Fold kFolds[] = {
    {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"Á", 'a'}, {"À", 'a'}, {"Â", 'a'},
    {"Ã", 'a'}, {"Ä", 'a'}, {"é", 'e'}, {"è", 'e'}, {"ê", 'e'}, {"ë", 'e'}, {"É", 'e'}, {"È", 'e'},
    {"Ê", 'e'}, {"Ë", 'e'}, {"í", 'i'}, {"ì", 'i'}, {"î", 'i'}, {"ï", 'i'}, {"Í", 'i'}, {"Ì", 'i'},
    {"Î", 'i'}, {"Ï", 'i'}, {"ó", 'o'}, {"ò", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ö", 'o'}, {"Ó", 'o'},
    {"Ò", 'o'}, {"Ô", 'o'}, {"Õ", 'o'}, {"Ö", 'o'}, {"ú", 'u'}, {"ù", 'u'}, {"û", 'u'}, {"ü", 'u'},
    {"Ú", 'u'}, {"Ù", 'u'}, {"Û", 'u'}, {"Ü", 'u'}, {"ç", 'c'}, {"Ç", 'c'}, {"ñ", 'n'}, {"Ñ", 'n'},
};

}  // namespace

std::string fold_for_matching(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out += ascii_lower(static_cast<char>(byte));
      ++i;
      continue;
    }
    const Fold* fold = std::find_if(std::begin(kFolds), std::end(kFolds),
                                    [&](const Fold& f) { return utf8.substr(i, f.from.size()) == f.from; });
    if (fold != std::end(kFolds)) {
      out += fold->to;
      i += fold->from.size();
    } else {
      out += utf8[i];
      ++i;
    }
  }
  return out;
}

int compare_natural(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Compare the values without leading zeros, longer number being larger.
      std::string_view na = a.substr(i, ie - i);
      std::string_view nb = b.substr(j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
      if (na != nb) return na < nb ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    const auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_lower(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j ? -1 : 1;
  return 0;
}

bool natural_less(std::string_view a, std::string_view b) {
  const int order = compare_natural(fold_for_matching(a), fold_for_matching(b));
  if (order != 0) return order < 0;
  return a < b;  // the same to a person ("a01", "a1"): a fixed order still
}

}  // namespace voctest::school
