#include "lab/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/state_record.h"
#include "school/archive_index.h"
#include "school/roster.h"
#include "school/tool_state.h"
#include "scoring/answered_test.h"
#include "scoring/archive_check.h"

namespace fs = std::filesystem;

namespace voctest::lab {

using namespace school;
using namespace base;
using namespace scoring;

namespace {

std::set<std::string> taken_names(const fs::path& class_dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(class_dir, ec))
    names.insert(archive_key(entry.path().filename().string()));
  return names;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parse_iso_time(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::string free_archive_name(const fs::path& class_dir, std::string_view base, std::string_view suffix) {
  const std::set<std::string> taken = taken_names(class_dir);
  for (int n = 1;; ++n) {
    std::string name = lab_archive_name(base, suffix, n);
    if (!taken.count(archive_key(name))) return name;
  }
}

std::string collect_archive(const fs::path& class_dir, std::string_view base, std::string_view bytes,
                            std::string_view suffix) {
  // The name is held by a file of our own (O_EXCL) before the content goes
  // in by rename, so that two collectors never pick the same name and an
  // archive that appears meanwhile is never replaced.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = free_archive_name(class_dir, base, suffix);
    const fs::path target = class_dir / name;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), target.string());
    }
    ::close(fd);
    try {
      AtomicReplace out(target, AtomicReplace::Options{.mode = static_cast<mode_t>(0600)});
      out.append(bytes);
      out.commit();
    } catch (...) {
      ::unlink(target.c_str());
      throw;
    }
    return name;
  }
  throw std::system_error(EEXIST, std::generic_category(), (class_dir / std::string(base)).string());
}

bool is_archive_file_name(std::string_view name) {
  if (name.size() <= kArchiveExtension.size()) return false;
  const std::string_view ext = name.substr(name.size() - kArchiveExtension.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = (ext[i] >= 'A' && ext[i] <= 'Z') ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
    if (c != kArchiveExtension[i]) return false;
  }
  return true;
}

bool looks_like_archive(std::string_view bytes) {
  if (bytes.size() != kArchiveLength) return false;
  StateArrays test(kProfessions);
  decode_records(bytes, kProfessions, test);
  return !find_archive_damage(test, bytes.size()).has_value();
}

bool same_answers(std::string_view a, std::string_view b) {
  for (int slot = 1; slot <= kAptitudeQuestions; ++slot) {
    if (stored_rating(a, slot) != stored_rating(b, slot)) return false;
  }
  for (const int slot : {kSexSlot, kSchoolLevelSlot, kStudyGradeSlot}) {
    if (stored_rating(a, slot) != stored_rating(b, slot)) return false;
  }
  return true;
}

std::string sitting_line(const Sitting& s) {
  const nlohmann::json line = {{"aluno", s.student}, {"inicio", iso_time(s.start)}, {"fim", iso_time(s.end)},
                               {"como", s.ending},   {"arquivos", s.archives},      {"versao", s.version}};
  return line.dump();
}

std::optional<Sitting> parse_sitting_line(std::string_view text) {
  const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) return std::nullopt;
  try {
    Sitting s;
    s.student = line.at("aluno").get<std::string>();
    const auto start = parse_iso_time(line.at("inicio").get<std::string>());
    const auto end = parse_iso_time(line.at("fim").get<std::string>());
    if (!start || !end) return std::nullopt;
    s.start = *start;
    s.end = *end;
    s.ending = line.at("como").get<std::string>();
    s.archives = line.at("arquivos").get<std::vector<std::string>>();
    s.version = line.value("versao", std::string("terminal"));
    return s;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void record_sitting(const fs::path& class_dir, const Sitting& sitting) {
  append_private_line(open_tool_state_directory(class_dir) / tool_state::kSittings, sitting_line(sitting));
}

void record_sittings(const fs::path& class_dir, const std::vector<Sitting>& sittings) {
  if (sittings.empty()) return;
  std::string lines;
  for (const Sitting& s : sittings) (lines.empty() ? lines : lines += '\n') += sitting_line(s);
  append_private_line(open_tool_state_directory(class_dir) / tool_state::kSittings, lines);
}

std::vector<Sitting> read_sittings(const fs::path& class_dir) {
  std::vector<Sitting> out;
  const fs::path file = tool_state_directory(class_dir) / tool_state::kSittings;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (auto s = parse_sitting_line(std::string_view(text).substr(start, end - start))) out.push_back(std::move(*s));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> automatic_archive(std::string_view state_file) { return archive_of_state_file(state_file); }

}  // namespace voctest::lab
