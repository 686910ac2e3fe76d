#include "lab/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/text.h"
#include "school/tool_state.h"

namespace fs = std::filesystem;

namespace voctest::lab {

using namespace base;
using namespace school;
using namespace scoring;

namespace {

constexpr std::string_view kProgram = "programa ";
constexpr std::string_view kQuestion = "pergunta ";
constexpr std::string_view kKeys = "teclas ";
constexpr std::string_view kAccessible = "acessivel";
constexpr int kStudyQuestions = ring_channel::kQuestions - kAptitudeQuestions;
// A key no question takes: an arrow, a function key, Alt and a letter.
const std::string kOtherKey("\0\0", 2);
const std::string kEsc = "\x1b";

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) (out += kHex[c >> 4]) += kHex[c & 15];
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

bool is_letter(const std::string& key, char upper) {
  return key.size() == 1 && ascii_lower(key[0]) == ascii_lower(upper);
}

char upper_of(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The keys the ring's console makes of the bytes it was given, as far as a
// question cares: one character, Esc, or some other key.
void split_keys(std::string_view bytes, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      if (i + 1 == bytes.size()) {
        out.push_back(kEsc);
        ++i;
        continue;
      }
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      if (next == '[' || next == 'O') {
        // A terminal's sequence, to its final byte.
        std::size_t j = i + 2;
        if (next == '[') {
          while (j < bytes.size() &&
                 (static_cast<unsigned char>(bytes[j]) < 0x40 || static_cast<unsigned char>(bytes[j]) > 0x7e))
            ++j;
        }
        i = std::min(j + 1, bytes.size());
        out.push_back(kOtherKey);
        continue;
      }
      if (is_alnum(next)) {
        out.push_back(kOtherKey);  // Alt and the key
        i += 2;
        continue;
      }
      out.push_back(kEsc);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t j = i + 1;
      while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) & 0xc0) == 0x80) ++j;
      out.push_back(kOtherKey);  // no question takes a letter beyond ASCII
      i = j;
      continue;
    }
    out.emplace_back(1, static_cast<char>(c));
    ++i;
  }
}

struct Key {
  std::string key;
  std::size_t event = 0;  // the log's line it came in
};

// The questionnaire's reading of the keys from `from` on, after the menu's
// choice `menu`: each question waits for a key it takes, passing over the
// others; Esc ends it; the keys may run out at any question.
KeptTest read_questionnaire(const std::vector<Key>& keys, std::size_t from, const std::string& menu, bool sound_off,
                            std::size_t questions = SIZE_MAX) {
  KeptTest t;
  if (sound_off) t.keys += 's';
  t.keys += menu;
  std::size_t at = from;
  // The next key a prompt takes: nothing when they ran out or Esc ended the questionnaire.
  bool ended = false;
  auto next = [&](const auto& takes) -> std::optional<std::string> {
    // The last question read takes no key: the reading stops there.
    if (t.asked.size() >= questions) return std::nullopt;
    while (!ended && at < keys.size()) {
      const std::string& key = keys[at++].key;
      if (key == kEsc) {
        ended = true;
        break;
      }
      if (takes(key)) return key;
    }
    return std::nullopt;
  };
  t.shortcut = menu != "n" && menu != "N";
  if (!t.shortcut) {
    for (int q = 1; q <= kStudyQuestions; ++q) {
      t.asked.push_back(q);
      const auto key = next([](const std::string& k) { return is_letter(k, 'S') || is_letter(k, 'N'); });
      if (!key) return t;
      t.answers.study[static_cast<std::size_t>(q - 1)] = is_letter(*key, 'S');
      t.keys += *key;
      ++t.study;
    }
  }
  const auto sex = next([](const std::string& k) { return is_letter(k, 'M') || is_letter(k, 'F'); });
  if (!sex) return t;
  t.sex = true;
  t.answers.sex = std::string(1, upper_of((*sex)[0]));
  t.keys += *sex;
  // The analysis takes any key: R is the rapid one.
  const auto analysis = next([](const std::string&) { return true; });
  if (!analysis) return t;
  t.analysis = true;
  t.answers.analysis = is_letter(*analysis, 'R') ? Analysis::rapid : Analysis::detailed;
  t.keys += t.answers.analysis == Analysis::rapid ? 'r' : 'd';
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    t.asked.push_back(kStudyQuestions + q);
    const Analysis mode = t.answers.analysis;
    const auto key = next([mode, q](const std::string& k) { return rating_for_key(mode, q, k).has_value(); });
    if (!key) return t;
    t.answers.answers[q] = *key;
    t.keys += *key;
    ++t.aptitude;
  }
  t.where = KeptTest::Where::past;
  return t;
}

}  // namespace

std::optional<std::string> archive_of_kept_test(const KeptTest& test) {
  if (test.where != KeptTest::Where::past || test.aptitude < kAptitudeQuestions || !test.sex || !test.analysis)
    return std::nullopt;
  if (!test.shortcut && test.study < kStudyQuestions) return std::nullopt;
  std::optional<scoring::QuestionnaireAnswers> given = scoring::answers_from_keys(test.answers);
  if (!given) return std::nullopt;
  if (test.shortcut) {
    // The start menu's hidden keys stand for the first phase: its grade.
    const std::size_t menu = !test.keys.empty() && test.keys.front() == 's' ? 1 : 0;
    if (menu >= test.keys.size()) return std::nullopt;
    given->study_grade = test.keys[menu] == '~' ? 9.0f : 2.0f;
  }
  return scoring::capacity_archive(scoring::answered_test(*given));
}

fs::path progress_file(const fs::path& state_dir, std::string_view student) {
  return student_state_file(state_dir, tool_state::kProgress, student, ".log");
}

std::string progress_line(const ProgressEvent& event) {
  switch (event.kind) {
    case ProgressEvent::Kind::program:
      return std::string(kProgram) + event.text + "\n";
    case ProgressEvent::Kind::question:
      return std::string(kQuestion) + std::to_string(event.question) + "\n";
    case ProgressEvent::Kind::keys:
      return std::string(kKeys) + hex_of(event.text) + "\n";
    case ProgressEvent::Kind::accessible:
      return std::string(kAccessible) + "\n";
  }
  return "\n";
}

std::optional<ProgressEvent> parse_progress_line(std::string_view line) {
  ProgressEvent e;
  if (line.rfind(kProgram, 0) == 0) {
    e.kind = ProgressEvent::Kind::program;
    e.text = std::string(line.substr(kProgram.size()));
    if (e.text.empty()) return std::nullopt;
    return e;
  }
  if (line.rfind(kQuestion, 0) == 0) {
    const std::string_view n = line.substr(kQuestion.size());
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), e.question);
    if (ec != std::errc() || end != n.data() + n.size() || e.question < 1 || e.question > ring_channel::kQuestions)
      return std::nullopt;
    e.kind = ProgressEvent::Kind::question;
    return e;
  }
  if (line.rfind(kKeys, 0) == 0) {
    std::optional<std::string> bytes = bytes_of_hex(line.substr(kKeys.size()));
    if (!bytes) return std::nullopt;
    e.kind = ProgressEvent::Kind::keys;
    e.text = std::move(*bytes);
    return e;
  }
  if (line == kAccessible) {
    e.kind = ProgressEvent::Kind::accessible;
    return e;
  }
  return std::nullopt;
}

std::vector<ProgressEvent> read_progress(const fs::path& file) {
  std::vector<ProgressEvent> out;
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return out;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // torn by a stop: never a whole line
    if (auto e = parse_progress_line(std::string_view(text).substr(start, end - start))) out.push_back(std::move(*e));
    start = end + 1;
  }
  return out;
}

ProgressLog::ProgressLog(fs::path file, std::string_view start) : file_(std::move(file)) {
  held_ = std::string(start);
  replace_ = true;
  flush();
}

bool ProgressLog::open() {
  fd_ = FileDescriptor(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd_.get() < 0) {
    error_ = errno;
    return false;
  }
  // The blocks a whole test's lines need, set aside now beyond the end of
  // the file (its size unchanged, so readers see only lines): the appends
  // of this sitting then need no new room from a disk that fills meanwhile.
  reserved_ = ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(kProgressReserve)) == 0;
  return true;
}

void ProgressLog::add(const ProgressEvent& event) {
  held_ += progress_line(event);
  flush();
}

bool ProgressLog::flush() {
  if (replace_) {
    // The file starts afresh whole, or keeps what it held until there is room.
    try {
      make_private_directories(file_.parent_path());
      write_private_file(file_, held_);
    } catch (const std::system_error& e) {
      error_ = e.code().value();
      return false;
    }
    replace_ = false;
    held_.clear();
    error_ = 0;
    return open();
  }
  if (held_.empty()) return true;
  if (fd_.get() < 0 && !open()) return false;
  std::size_t done = 0;
  while (done < held_.size()) {
    const ssize_t n = ::write(fd_.get(), held_.data() + done, held_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      held_.erase(0, done);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  held_.clear();
  if (::fdatasync(fd_.get()) != 0) {
    error_ = errno;
    return false;
  }
  error_ = 0;
  return true;
}

std::vector<ProgressEvent> ProgressLog::events() const {
  std::vector<ProgressEvent> out;
  if (!replace_) out = read_progress(file_);
  std::size_t start = 0;
  while (start < held_.size()) {
    const std::size_t end = held_.find('\n', start);
    if (end == std::string::npos) break;
    if (auto e = parse_progress_line(std::string_view(held_).substr(start, end - start))) out.push_back(std::move(*e));
    start = end + 1;
  }
  return out;
}

KeptTest kept_test(const std::vector<ProgressEvent>& events) {
  using Kind = ProgressEvent::Kind;
  KeptTest none;
  // The last program the ring ran: the questionnaire's test is the one to
  // find; past it the state file holds the answers.
  std::optional<std::size_t> questionnaire, launcher;
  for (std::size_t i = events.size(); i-- > 0;) {
    if (events[i].kind != Kind::program) continue;
    if (!questionnaire) {
      if (events[i].text != "dalvo1") {
        if (events[i].text == "dalvo2") none.where = KeptTest::Where::past;
        return none;
      }
      questionnaire = i;
    } else if (events[i].text == "tarvelin") {
      launcher = i;
      break;
    }
  }
  if (!questionnaire) return none;
  std::vector<int> reported;
  std::optional<std::size_t> first_question;
  bool accessible = false;
  for (std::size_t i = *questionnaire + 1; i < events.size(); ++i) {
    if (events[i].kind == Kind::question) {
      if (!first_question) first_question = i;
      reported.push_back(events[i].question);
    }
    accessible = accessible || events[i].kind == Kind::accessible;
  }
  if (reported.empty()) return none;  // still at the menu: nothing answered

  // The keys since the launcher started: the logo took one of them, the
  // menu its choice, which may have come before the questionnaire said it
  // had started.
  std::vector<Key> keys;
  const std::size_t since = launcher ? *launcher + 1 : 0;
  for (std::size_t i = since; i < events.size(); ++i) {
    if (events[i].kind != Kind::keys) continue;
    std::vector<std::string> split;
    split_keys(events[i].text, split);
    for (std::string& k : split) keys.push_back({std::move(k), i});
  }
  const auto menu_key = [&](const std::string& k) {
    return reported.front() == 1 ? is_letter(k, 'N') : k == "~" || k == "!";
  };
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].event > *questionnaire && keys[i].event < *first_question && menu_key(keys[i].key))
      candidates.push_back(i);
  }
  for (std::size_t i = keys.size(); i-- > 0;) {
    if (keys[i].event < *questionnaire && menu_key(keys[i].key)) candidates.push_back(i);
  }
  std::optional<KeptTest> first_reading;
  for (const std::size_t c : candidates) {
    bool sound_off = false;
    for (std::size_t i = 0; i < c; ++i) {
      // The logo's key is not the menu's.
      if (is_letter(keys[i].key, 'S') && (keys[i].event > *questionnaire || i > 0)) sound_off = true;
    }
    KeptTest t = read_questionnaire(keys, c + 1, keys[c].key, sound_off);
    if (!first_reading) first_reading = t;
    if (accessible) continue;
    if (t.asked != reported) {
      // The questionnaire takes every key it is given, in order; so keys
      // beyond the last question the ring reported are keys it had not
      // read when it stopped (the server was killed with them in the pty).
      // The test stands at that question, its answer not given.
      if (t.asked.size() <= reported.size() || !std::equal(reported.begin(), reported.end(), t.asked.begin())) continue;
      t = read_questionnaire(keys, c + 1, keys[c].key, sound_off, reported.size());
      if (t.asked != reported) continue;
    }
    if (t.where != KeptTest::Where::past) {
      t.where = t.answered() > 0 ? KeptTest::Where::questionnaire : KeptTest::Where::none;
    }
    return t;
  }
  // No reading gives the questions the ring asked: the answers as first read go to the form.
  KeptTest t = first_reading.value_or(KeptTest{});
  t.where = KeptTest::Where::accessible;
  return t;
}

std::string kept_test_log(const KeptTest& test) {
  std::string out = progress_line({ProgressEvent::Kind::program, "dalvo1", 0});
  out += progress_line({ProgressEvent::Kind::keys, test.keys, 0});
  for (const int q : test.asked) out += progress_line({ProgressEvent::Kind::question, "", q});
  if (test.where == KeptTest::Where::accessible) out += progress_line({ProgressEvent::Kind::accessible, "", 0});
  return out;
}

}  // namespace voctest::lab
