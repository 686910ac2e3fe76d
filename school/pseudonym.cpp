#include "school/pseudonym.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "school/roster.h"
#include "school/tool_state.h"

namespace voctest::school {

using namespace base;

namespace fs = std::filesystem;

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::optional<std::string> read_key_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string key = bytes.str();
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
    key.pop_back();
  return key;
}

[[noreturn]] void fail(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

// The new key goes to a private temporary that is then linked to the key's
// name: link(2) fails when the name exists, so that a second run making a
// key at the same moment takes the first one's instead of replacing it.
void make_key_file(const fs::path& file) {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("sem bytes aleatórios");
  const std::string text = hex(raw.data(), raw.size()) + "\n";
  const fs::path temporary = file.string() + ".novo." + std::to_string(::getpid());
  {
    const FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(errno, temporary);
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd.get()) != 0) {
      const int err = errno ? errno : EIO;
      ::unlink(temporary.c_str());
      fail(err, temporary);
    }
  }
  const int linked = ::link(temporary.c_str(), file.c_str());
  const int err = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && err != EEXIST) fail(err, file);
}

}  // namespace

std::string student_key(std::string_view id, std::string_view archive) {
  if (!id.empty()) return "id:" + std::string(id);
  return "arquivo:" + archive_key(archive);
}

PseudonymKey PseudonymKey::of_class(const fs::path& class_dir) {
  const fs::path file = open_tool_state_directory(class_dir) / tool_state::kPseudonymKey;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) fail(errno, file);
    make_key_file(file);
  }
  const auto key = read_key_bytes(file);
  if (!key) fail(errno ? errno : EIO, file);
  if (key->size() < kMinKeyBytes) throw std::runtime_error(file.string() + ": a chave é curta demais");
  return PseudonymKey(*key);
}

PseudonymKey PseudonymKey::from_file(const fs::path& file) {
  const auto key = read_key_bytes(file);
  if (!key) throw std::runtime_error("não foi possível ler a chave " + file.string());
  if (key->size() < kMinKeyBytes)
    throw std::runtime_error("a chave " + file.string() + " é curta demais: precisa de " +
                             std::to_string(kMinKeyBytes) + " bytes ou mais");
  return PseudonymKey(*key);
}

std::string PseudonymKey::keyed_hash(std::string_view text) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length))
    throw std::runtime_error("HMAC-SHA256 falhou");
  return hex(mac, length);
}

std::string PseudonymKey::pseudonym(std::string_view student) const { return "p" + keyed_hash(student).substr(0, 20); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 falhou");
  return hex(digest, length);
}

std::string sha256_hex(const std::vector<std::string>& pieces) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("SHA-256 falhou");
  }
  for (const std::string& p : pieces) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hex(digest, length);
}

std::string sha256_of_file(const fs::path& file) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, file);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("SHA-256 falhou");
  }
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      EVP_MD_CTX_free(ctx);
      fail(err, file);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hex(digest, length);
}

}  // namespace voctest::school
