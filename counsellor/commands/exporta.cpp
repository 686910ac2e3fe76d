// exporta [ALVO...]: the tests in CSV or JSON, for a spreadsheet or a script.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include "archive_run.h"
#include "command.h"
#include "reports/archive_report.h"
#include "reports/export.h"
#include "reports/history.h"
#include "reports/visible_text.h"
#include "reports/xlsx_export.h"
#include "school/pseudonym.h"
#include "school/school.h"

namespace voctest::counsellor {

using namespace reports;
using namespace school;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string format = "csv";
  std::string output;
  std::vector<std::string> targets;
  RosterChoice roster;
  bool pseudonymised = false;
  std::string key_file;
};

// The key of a pseudonymised export: the district's when given, else the
// class's own (made once). Nothing when it cannot be had, which is said.
std::optional<PseudonymKey> export_key(const Options& o) {
  try {
    if (!o.key_file.empty()) return PseudonymKey::from_file(o.key_file);
    return PseudonymKey::of_class(roster_dir_of(o.targets));
  } catch (const std::system_error& e) {
    error("não foi possível ter a chave dos pseudônimos: " + std::string(e.what()) + ": " +
          std::strerror(e.code().value()));
  } catch (const std::exception& e) {
    error(e.what());
  }
  return std::nullopt;
}

// Each test's place in its student's history across the school's years,
// found once for the whole export.
class Histories {
 public:
  explicit Histories(const std::vector<std::string>& targets) {
    std::string failure;
    school_ = read_school(roster_dir_of(targets), failure);
    if (!school_) return;
    for (const SchoolSitting& s : school_->sittings) {
      by_file_[fs::absolute(s.archive).lexically_normal().string()] = &s;
      // As sittings_of gives them, for all students at once: looked up per
      // test, a scan of the school's sittings would grow with its square.
      by_student_[s.student].push_back(&s);
    }
  }

  // Nothing when the test is not one of the school's (an archive named
  // from elsewhere) or its student has no other sitting.
  std::optional<TestHistory> of(const ArchiveReport& r) const {
    if (!school_ || r.damage) return std::nullopt;
    const auto it = by_file_.find(fs::absolute(r.path).lexically_normal().string());
    if (it == by_file_.end()) return std::nullopt;
    const std::vector<const SchoolSitting*>& all = by_student_.at(it->second->student);
    if (all.size() < 2) return std::nullopt;
    TestHistory h;
    for (std::size_t k = 0; k < all.size(); ++k) {
      h.sittings.push_back({all[k]->year.text(), all[k]->archive.filename().string()});
      if (all[k] != it->second || k == 0) continue;
      const ArchiveReport before =
          read_archive_report(all[k - 1]->archive, {.keep_detail = false, .with_reasons = false});
      h.previous = h.sittings[k - 1];
      if (!before.damage) h.change = compare_sittings(before, r);
    }
    return h;
  }

 private:
  std::optional<School> school_;
  std::map<std::string, const SchoolSitting*> by_file_;
  std::map<std::string, std::vector<const SchoolSitting*>, std::less<>> by_student_;
};

// A test's JSON object with its `historico`.
std::string with_history(std::string object, const std::optional<TestHistory>& history, bool pseudonymised) {
  if (!history || object.empty() || object.back() != '}') return object;
  object.pop_back();
  return object + ",\"historico\":" + history_json(*history, pseudonymised) + "}";
}

// What leaves the school of a test: its pseudonym instead of every name, no
// notes.
void pseudonymise(ArchiveReport& r, const Roster& roster, const PseudonymKey& key) {
  r.pseudonym = key.pseudonym(student_key_of(roster, r.file_name));
  r.full_name.clear();
  r.notes.clear();
}

// A workbook is a zip written by one thread: the tests are read on every
// core first, without what only explanations need.
int run_xlsx(const Options& o, const ClassTests& tests, const std::vector<std::size_t>& files,
             const std::optional<PseudonymKey>& key, unsigned threads) {
  if (o.output.empty() || o.output == "-") {
    error("xlsx precisa de -o ARQUIVO");
    return kUsageError;
  }
  std::vector<ArchiveReport> reports(files.size());
  std::vector<std::optional<TestHistory>> history(files.size());
  const Histories histories(o.targets);
  const int status = for_each_archive(files.size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    const Roster& roster = tests.roster_of(files[k]);
    ArchiveReport r = read_archive_report(tests.files[files[k]], {.keep_detail = false, .with_reasons = false});
    apply_roster(roster, r);
    if (key) pseudonymise(r, roster, *key);
    history[k] = histories.of(r);
    r.reasons.clear();
    r.reasons.shrink_to_fit();
    if (r.damage) {
      std::string message = r.file_name + ": " + *r.damage;
      reports[k] = std::move(r);
      return message;
    }
    reports[k] = std::move(r);
    return std::nullopt;
  });
  if (const auto failure = write_xlsx(
          o.output, reports, [](const std::string& cut) { error(cut); }, key.has_value(), history)) {
    error(*failure);
    return kDamagedInput;
  }
  std::vector<std::string> students;
  for (std::size_t k = 0; k < reports.size(); ++k) {
    if (!reports[k].damage) students.push_back(student_key_of(tests.roster_of(files[k]), reports[k].file_name));
  }
  std::string sha;
  try {
    sha = sha256_of_file(o.output);
  } catch (const std::system_error&) {
    // A FIFO or a device read back would take what the reader got.
  }
  if (!logged_output(roster_dir_of(o.targets), o.output, sha, "exporta", students)) return kDamagedInput;
  return status;
}

// Whether -o names a terminal (/dev/tty, a pty): opened only to ask when
// it is a character device.
bool is_terminal(const std::string& output) {
  struct stat st;
  if (::stat(output.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

// The export as a terminal may show it: the control characters of names
// (an escape sequence retitles the window or rewrites what is shown)
// written out as lista does, line by line, the line ends kept.
void make_visible(std::vector<std::string>& pieces) {
  for (std::string& piece : pieces) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t at = 0; at < piece.size();) {
      std::size_t end = piece.find('\n', at);
      const bool line_end = end != std::string::npos;
      if (!line_end) end = piece.size();
      const bool crlf = line_end && end > at && piece[end - 1] == '\r';
      out += visible_text(std::string_view(piece).substr(at, end - at - (crlf ? 1 : 0)));
      if (crlf) out += '\r';
      if (line_end) out += '\n';
      at = end + (line_end ? 1 : 0);
    }
    piece = std::move(out);
  }
}

int run_exporta(const Options& o, unsigned threads) {
  const auto tests = class_tests(o.targets, o.roster);
  if (!tests) return kDamagedInput;
  if (!group_known_or_say_so(*tests, o.roster)) return kUsageError;
  const auto files = std::make_optional(chosen_tests(*tests, o.roster));
  // Each test is read and written out by the same core and then let go:
  // a school of thousands is never held in memory all at once.
  std::optional<PseudonymKey> key;
  if (o.pseudonymised && !(key = export_key(o))) return kDamagedInput;
  if (o.format == "xlsx") return run_xlsx(o, *tests, *files, key, threads);
  const bool json = o.format == "json";
  const CsvDialect dialect = o.format == "csv-pt" ? CsvDialect::portuguese : CsvDialect::standard;
  std::optional<Histories> histories;
  if (json) histories.emplace(o.targets);
  std::vector<std::string> parts(files->size());
  std::vector<std::string> keys(files->size());
  const int status = for_each_archive(files->size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    const Roster& roster = tests->roster_of((*files)[k]);
    ArchiveReport r = read_archive_report(tests->files[(*files)[k]], {.keep_detail = false, .with_reasons = json});
    apply_roster(roster, r);
    if (key) pseudonymise(r, roster, *key);
    parts[k] = json ? with_history(json_object(r), histories->of(r), key.has_value()) : csv_rows(r, dialect);
    if (r.damage) return r.file_name + ": " + *r.damage;
    keys[k] = student_key_of(roster, r.file_name);
    return std::nullopt;
  });
  std::vector<std::string> pieces;
  if (json) {
    pieces.push_back(json_array(parts));
  } else {
    pieces.reserve(parts.size() + 1);
    pieces.push_back(csv_header(dialect, key.has_value()));
    for (std::string& p : parts) pieces.push_back(std::move(p));
  }
  std::erase(keys, std::string());
  const bool to_standard_output = o.output.empty() || o.output == "-";
  if (to_standard_output ? ::isatty(STDOUT_FILENO) == 1 : is_terminal(o.output)) make_visible(pieces);
  if (to_standard_output) {
    for (const std::string& p : pieces) std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
    std::cout.flush();
    if (!std::cout) return kDamagedInput;
  } else if (!written_or_said(o.output, pieces)) {
    return kDamagedInput;
  }
  if (!logged_output(roster_dir_of(o.targets), to_standard_output ? "-" : o.output, sha256_hex(pieces), "exporta",
                     keys))
    return kDamagedInput;
  return status;
}

}  // namespace

Command add_exporta(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("exporta", "os testes em CSV, XLSX ou JSON, para planilha ou programa");
  sub->add_option("--formato", o->format,
                  "csv (padrão), csv-pt (planilha em português: BOM, \";\", vírgula decimal), xlsx (com -o) ou json")
      ->type_name("csv|csv-pt|xlsx|json")
      ->check(CLI::IsMember({"csv", "csv-pt", "xlsx", "json"}).description(""));
  sub->add_option("-o", o->output, "arquivo de saída (padrão: a saída padrão)");
  sub->add_option("ALVO", o->targets, "um diretório ou os nomes dos testes (padrão: o diretório atual)");
  add_roster_options(sub, o->roster);
  add_year_option(sub, o->roster);
  sub->add_flag("--pseudonimo", o->pseudonymised,
                "cada aluno por um pseudônimo com chave, sem nomes, nomes de arquivo, observações nem datas exatas");
  sub->add_option("--chave", o->key_file, "a chave dos pseudônimos (padrão: a da turma, em .tarvelin/)")
      ->type_name("ARQUIVO")
      ->needs(sub->get_option("--pseudonimo"));
  return {sub, [o, &threads] { return run_exporta(*o, threads); }};
}

}  // namespace voctest::counsellor
