#include "school/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "base/cp850.h"

namespace voctest::school {

using namespace base;

namespace {

constexpr std::string_view kUndefinedInCp1252 = "\x81\x8D\x8F\x90\x9D";

struct Converter {
  explicit Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t cd;
};

// Runs iconv over `in`; at a sequence it refuses, `refused` says how many
// input bytes it stands for and appends their output, or returns 0 to give up.
template <typename Refused>
std::optional<std::string> convert(const char* to, const char* from, std::string_view in, Refused refused) {
  Converter c(to, from);
  if (c.cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(in.size() + in.size() / 4 + 16);
  char buffer[8192];
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t done = iconv(c.cd, &src, &src_left, &dst, &dst_left);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (err == E2BIG) continue;
    const std::size_t used = refused(std::string_view(src, src_left), out);
    if (used == 0) return std::nullopt;
    src += used;
    src_left -= used;
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at the front of `s`, 0 when there is none.
std::size_t sequence_length(std::string_view s) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return k < s.size() && b(k) >= low && b(k) <= high;
  };
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string utf8_from_cp1252(std::string_view bytes) {
  auto out = convert("UTF-8", "WINDOWS-1252", bytes, [](std::string_view rest, std::string& o) -> std::size_t {
    if (kUndefinedInCp1252.find(rest.front()) == std::string_view::npos) return 0;
    append_utf8(o, static_cast<unsigned char>(rest.front()));
    return 1;
  });
  return out ? std::move(*out) : std::string();
}

std::optional<std::string> cp1252_from_utf8(std::string_view utf8) {
  return convert("WINDOWS-1252", "UTF-8", utf8, [](std::string_view rest, std::string& o) -> std::size_t {
    // U+0081 and the others come back as their own byte.
    if (rest.size() >= 2 && rest[0] == '\xC2' && kUndefinedInCp1252.find(rest[1]) != std::string_view::npos) {
      o += rest[1];
      return 2;
    }
    return 0;
  });
}

Utf8Scan scan_utf8(std::string_view bytes) {
  Utf8Scan scan;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes.substr(i));
    if (n == 0) {
      scan.bad.push_back(i);
      ++i;
      continue;
    }
    if (n > 1) ++scan.multibyte;
    i += n;
  }
  return scan;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace voctest::school
