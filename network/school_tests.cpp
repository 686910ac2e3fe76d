#include "network/school_tests.h"

#include <ctime>
#include <map>

#include "reports/archive_report.h"
#include "school/roster.h"
#include "school/text_match.h"

namespace voctest::network {

namespace fs = std::filesystem;
using namespace school;
using namespace reports;

namespace {

// The fields of one CSV record, quotes taken off as RFC 4180 says and a
// leading apostrophe that protects a formula removed, as the roster's
// reader does.
std::vector<std::string> csv_fields(std::string_view record, char separator) {
  std::vector<std::string> out(1);
  bool quoted = false;
  bool field_start = true;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
      continue;
    }
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
    } else if (c == separator) {
      out.emplace_back();
      field_start = true;
    } else if (c != '\r' && c != '\n') {
      out.back() += c;
      field_start = false;
    }
  }
  for (std::string& f : out)
    if (f.size() > 1 && f[0] == '\'') f.erase(0, 1);
  return out;
}

// The roster's reader names only its own columns; `serie` and
// `nascimento` are read here from its text, by the header's names.
struct ExtraColumns {
  int grade = -1;
  int birth = -1;
};

ExtraColumns extra_columns(const Roster& roster) {
  ExtraColumns columns;
  if (!roster.storage) return columns;
  const std::string& text = roster.storage->text;
  const std::vector<std::string> header =
      csv_fields(std::string_view(text).substr(0, text.find('\n')), roster.storage->separator);
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string name = fold_for_matching(header[i]);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name == "serie") columns.grade = static_cast<int>(i);
    if (name == "nascimento") columns.birth = static_cast<int>(i);
  }
  return columns;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

std::string mode_word(ScoreMode mode) {
  switch (mode) {
    case ScoreMode::capacity:
      return "capacidade";
    case ScoreMode::will:
      return "vontade";
    case ScoreMode::mismatch:
      break;
  }
  return "nao_confere";
}

}  // namespace

std::optional<std::string> national_id_kind(std::string_view id) {
  auto starts = [&](std::string_view prefix) {
    if (id.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(id[i])) != prefix[i]) return false;
    return true;
  };
  if (starts("inep:")) return "inep";
  if (starts("ra:")) return "ra";
  return std::nullopt;
}

NetworkPseudonym network_pseudonym(std::string_view roster_id, const std::string& student_key,
                                   const PseudonymKey& network_key, const PseudonymKey& class_key) {
  const std::string id = trimmed(std::string(roster_id));
  if (const auto kind = national_id_kind(id)) {
    // The kind in lowercase, the rest as the roster keeps it: one
    // student is one text in every school.
    std::string normal = id;
    for (std::size_t i = 0; i < kind->size(); ++i) normal[i] = (*kind)[i];
    return {network_key.keyed_hash(normal), *kind};
  }
  return {class_key.keyed_hash(student_key), "escola"};
}

std::optional<int> birth_year_of(std::string_view text) {
  const std::string year = trimmed(std::string(text));
  if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int value = std::stoi(year);
  if (value < 1900 || value > 2200) return std::nullopt;
  return value;
}

RowGradeAndBirth grade_and_birth(const Roster& roster, const RosterRow& row) {
  RowGradeAndBirth out;
  if (!roster.storage) return out;
  const ExtraColumns columns = extra_columns(roster);
  const std::string_view record =
      std::string_view(roster.storage->text).substr(row.text_begin(), row.text_end() - row.text_begin());
  const std::vector<std::string> fields = csv_fields(record, roster.storage->separator);
  if (columns.grade >= 0 && static_cast<std::size_t>(columns.grade) < fields.size()) {
    std::string grade = trimmed(fields[static_cast<std::size_t>(columns.grade)]);
    if (!grade.empty()) out.grade = grade.substr(0, 40);
  }
  if (columns.birth >= 0 && static_cast<std::size_t>(columns.birth) < fields.size())
    out.birth_year = birth_year_of(fields[static_cast<std::size_t>(columns.birth)]);
  return out;
}

SchoolTests school_tests(const School& school, const std::string& inep, const std::string& dre,
                         const PseudonymKey& network_key, const PseudonymKey& class_key, unsigned threads) {
  SchoolTests out;
  std::vector<fs::path> files;
  for (const SchoolSitting& s : school.sittings) files.push_back(s.archive);
  ReportOptions options;
  options.keep_detail = false;
  options.with_reasons = false;
  const std::vector<ArchiveReport> reports = read_archive_reports(files, options, threads);

  for (std::size_t k = 0; k < school.sittings.size(); ++k) {
    const SchoolSitting& s = school.sittings[k];
    const ArchiveReport& report = reports[k];
    const SchoolDirectory& directory = school.directories[s.directory];
    if (report.damage) {
      out.problems.push_back(s.archive.string() + ": " + *report.damage + " (não enviado)");
      continue;
    }
    NetworkTest t;
    t.year = s.year.first;
    t.school = inep;
    t.dre = dre;
    // Where the archive stands in the school, as the programs match names.
    const std::string place = directory.label + "/" + archive_key(s.archive.filename().string());
    t.id = network_key.keyed_hash("teste\n" + inep + "\n" + place).substr(0, 32);
    const NetworkPseudonym who = network_pseudonym(s.row ? s.row->id() : "", s.student, network_key, class_key);
    t.pseudonym = who.value;
    t.pseudonym_kind = who.kind;
    if (s.row) {
      t.group = std::string(s.row->group());
      const RowGradeAndBirth extra = grade_and_birth(directory.roster, *s.row);
      t.grade = extra.grade;
      t.birth_year = extra.birth_year;
    }
    if (report.sex == 1 || report.sex == 2) t.sex = report.sex;
    std::tm local{};
    const std::time_t when = s.date;
    localtime_r(&when, &local);
    t.month = local.tm_mon + 1;
    t.mode = mode_word(report.mode);
    if (report.study_grade >= 0 && report.study_grade <= 9) t.study_grade = report.study_grade;
    for (int q = 1; q <= base::kAptitudeQuestions; ++q) t.answers += static_cast<char>('0' + report.answers[q] % 10);
    for (const RankedProfession& p : report.ranked)
      t.ranked.push_back({p.index, static_cast<double>(p.score), static_cast<double>(p.percent), p.level});
    for (const ReportSign& sign : report.signs) t.signs.push_back(sign.code);
    out.tests.push_back(std::move(t));
    out.students.push_back(s.student);
  }
  return out;
}

}  // namespace voctest::network
