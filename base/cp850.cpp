/*
 * Converts text between UTF-8 and the single-byte code page 850, and gives upper case and screen
 * glyphs for single bytes. The conversions share one set of tables, built from iconv on first use
 * and read-only afterwards. Text coming in is decoded to a code point and looked up in the reverse
 * map, text going out goes through the forward array and append_utf8. Input that is malformed or
 * has no byte in the code page throws std::invalid_argument.
 */
#include "base/cp850.h"

#include <iconv.h>

#include <array>
#include <clocale>
#include <cwctype>
#include <stdexcept>
#include <unordered_map>

namespace voctest::base {

namespace {

// iconv leaves the C0 controls and DEL as controls; the screen shows these.
constexpr char32_t kControlGlyphs[32] = {U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
                                         U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
                                         U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
                                         U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
                                         U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
constexpr char32_t kDeleteGlyph = U'\u2302';

struct Tables {
  std::array<char32_t, 256> to_unicode{};
  std::unordered_map<char32_t, unsigned char> from_unicode;
  std::array<unsigned char, 256> upper{};
};

const Tables& tables() {
  // A local static is built once even when several threads arrive together. If the lambda throws,
  // nothing is kept and the next call tries again.
  static const Tables t = [] {
    Tables built;
    iconv_t cd = iconv_open("UTF-32LE", "CP850");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP850 converter");
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[8] = {};
      char* inp = &in;
      char* outp = reinterpret_cast<char*>(out);
      size_t inleft = 1, outleft = sizeof out;
      // The call with null arguments puts the converter back in its initial state, so no byte
      // depends on the one before it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1)) {
        throw std::runtime_error("iconv: CP850 byte without a character");
      }
      // UTF-32LE puts the lowest byte first and adds no byte order mark: 0x80 comes out as C7 00
      // 00 00, which is U+00C7.
      built.to_unicode[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(cd);
    for (int b = 0; b < 256; ++b) built.from_unicode.emplace(built.to_unicode[b], static_cast<unsigned char>(b));
    // Upper case through Unicode, kept only where the upper-case letter
    // exists in the code page too.
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Byte 0x87 is U+00E7, its capital U+00C7 is byte 0x80, so upper[0x87] is 0x80. Byte 0x98 is
    // U+00FF, whose capital U+0178 has no byte here, so it stays 0x98. Without the locale, bytes
    // from 0x80 up map to themselves and only a to z change.
    for (int b = 0; b < 256; ++b) {
      char32_t ch = built.to_unicode[b];
      char32_t up = ch;
      if (b >= 'a' && b <= 'z') {
        up = ch - 32;
      } else if (b >= 0x80 && loc) {
        up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(ch), loc));
      }
      auto it = built.from_unicode.find(up);
      built.upper[b] = it != built.from_unicode.end() ? it->second : static_cast<unsigned char>(b);
    }
    if (loc) freelocale(loc);
    return built;
  }();
  return t;
}

}  // namespace

std::string cp850(std::string_view utf8) {
  const Tables& t = tables();
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      // The lead byte gives its low bits and the length; each following byte adds six bits. C3 87
      // starts as 3, becomes (3 << 6) | 7 = 0xC7, and is found as byte 0x80.
      c = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4;
    } else {
      throw std::invalid_argument("cp850: malformed UTF-8");
    }
    if (i + len > utf8.size()) throw std::invalid_argument("cp850: truncated UTF-8");
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    auto it = t.from_unicode.find(c);
    if (it == t.from_unicode.end()) throw std::invalid_argument("cp850: character outside the code page");
    out += static_cast<char>(it->second);
    i += len;
  }
  return out;
}

std::string utf8_from_cp850(std::string_view text) {
  const Tables& t = tables();
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) append_utf8(out, t.to_unicode[static_cast<unsigned char>(ch)]);
  return out;
}

// Differs from utf8_from_cp850, which keeps control bytes as controls: here byte 1 becomes U+263A.
// The reverse lookup does not know that glyph, so cp850_from_unicode gives nothing for it.
char32_t screen_glyph(unsigned char byte) {
  if (byte < 32) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte == 0xFF) return U' ';  // the non-breaking blank shows as a blank
  return tables().to_unicode[byte];
}

std::optional<unsigned char> cp850_from_unicode(char32_t ch) {
  const Tables& t = tables();
  auto it = t.from_unicode.find(ch);
  if (it == t.from_unicode.end()) return std::nullopt;
  return it->second;
}

unsigned char cp850_upper(unsigned char byte) { return tables().upper[byte]; }

// U+2550 takes the three-byte branch and becomes E2 95 90: the top four bits, then two groups of
// six.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace voctest::base
