#include "reports/readability.h"

#include <cstdint>
#include <vector>

namespace voctest::reports {

namespace {

// A letter of the word folded to its base: 'a' for á, â, ã, à.
struct Letter {
  char base = 0;          // 0: not a letter
  bool stressed = false;  // an acute, circumflex or grave accent
  bool nasal = false;     // a tilde
};

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// The Latin-1 letters Portuguese writes with; lower and upper case alike.
Letter latin1_letter(std::uint32_t code) {
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7) code += 0x20;
  switch (code) {
    case 0xE0:
    case 0xE1:
    case 0xE2:
      return {'a', true, false};
    case 0xE3:
      return {'a', false, true};
    case 0xE4:
      return {'a', false, false};
    case 0xE7:
      return {'c', false, false};
    case 0xE8:
    case 0xE9:
    case 0xEA:
      return {'e', true, false};
    case 0xEB:
      return {'e', false, false};
    case 0xEC:
    case 0xED:
    case 0xEE:
      return {'i', true, false};
    case 0xEF:
      return {'i', false, false};
    case 0xF1:
      return {'n', false, false};
    case 0xF2:
    case 0xF3:
    case 0xF4:
      return {'o', true, false};
    case 0xF5:
      return {'o', false, true};
    case 0xF6:
      return {'o', false, false};
    case 0xF9:
    case 0xFA:
    case 0xFB:
      return {'u', true, false};
    case 0xFC:
      return {'u', false, false};
    default:
      return {};
  }
}

// The next character of `text` from `at` as a letter; `at` moves past it.
Letter next_letter(std::string_view text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    ++at;
    char c = static_cast<char>(byte);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == 'y') c = 'i';
    return c >= 'a' && c <= 'z' ? Letter{c, false, false} : Letter{};
  }
  if ((byte & 0xE0) == 0xC0 && at + 1 < text.size()) {
    const auto second = static_cast<unsigned char>(text[at + 1]);
    at += 2;
    return latin1_letter(((byte & 0x1Fu) << 6) | (second & 0x3Fu));
  }
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return {};
}

std::vector<Letter> letters_of(std::string_view word) {
  std::vector<Letter> letters;
  for (std::size_t at = 0; at < word.size();) {
    const Letter l = next_letter(word, at);
    if (l.base != 0) letters.push_back(l);
  }
  return letters;
}

bool vowel_at(const std::vector<Letter>& w, std::size_t k) { return k < w.size() && is_vowel(w[k].base); }

// An unstressed i or u after a vowel still stands alone when the syllable
// closes on l, m, n, r or z, or nh follows: ra-i-nha, ju-iz, ru-im, ca-ir.
bool stands_alone(const std::vector<Letter>& w, std::size_t k) {
  if (k + 1 >= w.size()) return false;
  const char next = w[k + 1].base;
  if (next == 'n' && k + 2 < w.size() && w[k + 2].base == 'h') return true;
  const bool closing = next == 'l' || next == 'm' || next == 'n' || next == 'r' || next == 'z';
  return closing && !vowel_at(w, k + 2);
}

}  // namespace

int syllables(std::string_view word) {
  const std::vector<Letter> w = letters_of(word);
  enum class Before { consonant, nucleus, glide };
  Before before = Before::consonant;
  int count = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const Letter& l = w[k];
    if (!is_vowel(l.base)) {
      before = Before::consonant;
      continue;
    }
    const char previous = k > 0 ? w[k - 1].base : 0;
    // The u of que, qui, gue, gui, qua, gua: silent or a glide of the next vowel.
    if (l.base == 'u' && !l.stressed && (previous == 'q' || previous == 'g') && vowel_at(w, k + 1)) {
      before = Before::consonant;
      continue;
    }
    if (before == Before::nucleus) {
      const bool falling = (l.base == 'i' || l.base == 'u') && !l.stressed && !stands_alone(w, k);
      const bool nasal = (l.base == 'e' || l.base == 'o') && w[k - 1].nasal;
      if (falling || nasal) {
        before = Before::glide;
        continue;
      }
    }
    ++count;
    before = Before::nucleus;
  }
  return count > 0 ? count : 1;
}

ProseCounts prose_counts(std::string_view text) {
  ProseCounts counts;
  bool in_sentence = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const Letter l = next_letter(text, next);
    if (l.base == 0) {
      const std::string_view ch = text.substr(at, next - at);
      if (in_sentence && (ch == "." || ch == "!" || ch == "?" || ch == "…")) {
        ++counts.sentences;
        in_sentence = false;
      }
      at = next;
      continue;
    }
    // A word: letters, and a hyphen or an apostrophe between two letters.
    std::size_t end = next;
    while (end < text.size()) {
      std::size_t after = end;
      if (next_letter(text, after).base != 0) {
        end = after;
        continue;
      }
      if ((text[end] == '-' || text[end] == '\'') && end + 1 < text.size()) {
        std::size_t beyond = end + 1;
        if (next_letter(text, beyond).base != 0) {
          end = beyond;
          continue;
        }
      }
      break;
    }
    const std::string_view word = text.substr(at, end - at);
    ++counts.words;
    for (std::size_t part = 0; part <= word.size();) {
      const std::size_t dash = word.find('-', part);
      const std::size_t stop = dash == std::string_view::npos ? word.size() : dash;
      counts.syllables += syllables(word.substr(part, stop - part));
      part = stop + 1;
    }
    in_sentence = true;
    at = end;
  }
  if (in_sentence) ++counts.sentences;
  return counts;
}

double reading_ease(const ProseCounts& counts) {
  if (counts.words == 0 || counts.sentences == 0) return 0;
  const double per_sentence = static_cast<double>(counts.words) / counts.sentences;
  const double per_word = static_cast<double>(counts.syllables) / counts.words;
  return 248.835 - 1.015 * per_sentence - 84.6 * per_word;
}

double reading_ease(std::string_view text) { return reading_ease(prose_counts(text)); }

}  // namespace voctest::reports
