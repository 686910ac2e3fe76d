#include "reports/archive_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/cp850.h"
#include "base/files.h"
#include "base/number_format.h"
#include "base/parallel.h"
#include "base/state_record.h"
#include "content/assessment_texts.h"
#include "content/catalogue.h"
#include "content/profession_names.h"
#include "content/question_texts.h"
#include "school/archive_files.h"
#include "school/roster.h"
#include "school/text_match.h"
#include "scoring/archive_check.h"
#include "scoring/evaluate.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"
#include "scoring/reasons.h"
#include "scoring/scoring.h"
#include "scoring/study_grade_effect.h"

namespace voctest::reports {

using namespace school;

using namespace base;
using namespace content;
using namespace scoring;

namespace fs = std::filesystem;

struct ArchiveDetail {
  std::vector<std::string> entries;  // CP850, index 0 unused
  Ratings ratings{};
  ScoringGates gates;       // of the mode the reasons are rescored in
  Scores listed{};          // the scores the list was ranked from, after the filters
  std::vector<int> places;  // every profession with a positive listed score, best first
};

namespace {

std::string system_reason(int error) {
  switch (error) {
    case ENOENT:
      return "o arquivo não existe";
    case EACCES:
    case EPERM:
      return "sem permissão para ler o arquivo";
    case ELOOP:
      return "ligação simbólica em laço";
    case EISDIR:
      return "é um diretório, não um arquivo";
    default:
      return std::string("não foi possível ler o arquivo (") + std::strerror(error) + ")";
  }
}

// The archive's bytes, read only from a regular file. A symbolic link is
// not followed: the programs see no archive under it (dalvo2 answers "Não
// existe o Arquivo"), so neither does the tool.
struct FileRead {
  std::string bytes;
  std::optional<std::string> error;
};

FileRead read_archive_bytes(const fs::path& file, ArchiveReport& report) {
  FileRead out;
  struct stat link_info {};
  if (::lstat(file.c_str(), &link_info) != 0) {
    out.error = system_reason(errno);
    return out;
  }
  if (S_ISLNK(link_info.st_mode)) {
    out.error = "é uma ligação simbólica, não um arquivo";
    return out;
  }
  // O_NONBLOCK: a FIFO named like an archive must not hang the tool.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    out.error = system_reason(errno);
    return out;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    out.error = S_ISDIR(info.st_mode) ? "é um diretório, não um arquivo" : "não é um arquivo comum";
    return out;
  }
  report.modified = info.st_mtime;
  report.date = info.st_mtime;
  report.size = static_cast<std::uintmax_t>(info.st_size);
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(report.size, kArchiveLength)));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n = ::read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = system_reason(errno);
      break;
    }
    if (n == 0) break;  // shorter than it said: the check below reports it
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  return out;
}

StateArrays decode_archive(const std::string& bytes) {
  StateArrays test(kProfessions);
  decode_records(bytes, kProfessions, test);
  return test;
}

ScoreMode mode_of(StoredMode stored) {
  switch (stored) {
    case StoredMode::capacity:
      return ScoreMode::capacity;
    case StoredMode::will:
      return ScoreMode::will;
    case StoredMode::mismatch:
      break;
  }
  return ScoreMode::mismatch;
}

// The name part of an entry in UTF-8; a vacant index (zero bytes) has none.
std::string name_of(const std::string& entry) {
  std::string name(listed_name(entry));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return utf8_from_cp850(name);
}

std::vector<RankedProfession> list_of(const std::vector<std::string>& entries, std::span<const ListedPlace> places) {
  std::vector<RankedProfession> list;
  list.reserve(places.size());
  for (const ListedPlace& p : places) {
    list.push_back({p.place, p.index, name_of(entries[p.index]), p.score, p.percent, education_level(p.index).number,
                    std::string(education_level(p.index).text)});
  }
  return list;
}

QuestionPoints question_of(const ListReasons& list, std::size_t p, const QuestionValue& v, const Ratings& ratings,
                           const std::vector<int>& ideal) {
  const int q = v.question;
  return {q,    std::string(question_text(q)), static_cast<int>(ratings[q]), v.value, list.points[p][q], list.mean[q],
          ideal};
}

// The reasons of row p of the list as the reports give them, from what the
// scoring explained there.
ProfessionReasons reasons_of(const ListReasons& list, std::size_t p, const PlaceExplained& why, const Ratings& ratings,
                             int rank) {
  ProfessionReasons out;
  out.index = list.professions[p];
  out.rank = rank;
  out.above_mean = list.above_mean(p);
  for (std::size_t k = 0; k < why.strongest.most_for.size(); ++k)
    out.most_for.push_back(question_of(list, p, why.strongest.most_for[k], ratings, why.ideal_for[k]));
  for (std::size_t k = 0; k < why.strongest.most_against.size(); ++k)
    out.most_against.push_back(question_of(list, p, why.strongest.most_against[k], ratings, why.ideal_against[k]));
  out.has_next = rank > 0 && why.has_next;
  if (out.has_next) {
    out.firmness = why.firmness.ahead;
    if (!why.firmness.ahead) out.firmness_tie = why.firmness.tie;
    if (why.firmness.ahead)
      for (const AnswerMove& m : why.firmness.moves) out.moves.push_back({m.question, m.from, m.answer});
  }
  return out;
}

std::vector<int> indices_of(const std::vector<RankedProfession>& ranked) {
  std::vector<int> indices;
  indices.reserve(ranked.size());
  for (const RankedProfession& p : ranked) indices.push_back(p.index);
  return indices;
}

}  // namespace

ArchiveReport read_archive_report(const fs::path& file, const ReportOptions& options) {
  ArchiveReport report;
  report.path = file;
  report.file_name = file.filename().string();
  report.name = has_archive_extension(report.file_name)
                    ? report.file_name.substr(0, report.file_name.size() - kArchiveExtension.size())
                    : report.file_name;
  FileRead read = read_archive_bytes(file, report);
  if (read.error) {
    report.damage = *read.error;
    return report;
  }
  const StateArrays test = decode_archive(read.bytes);
  if (const auto damage = find_archive_damage(test, report.size)) {
    report.damage = damage->reason;
    return report;
  }

  const Ratings& ratings = test.rating;
  report.sex = static_cast<int>(ratings[kSexSlot]);
  report.school_level = static_cast<int>(ratings[kSchoolLevelSlot]);
  const float grade = ratings[kStudyGradeSlot];
  report.study_grade = static_cast<int>(grade);
  for (int q = 1; q <= kAptitudeQuestions; ++q) report.answers[q] = static_cast<int>(ratings[q]);

  // The stored scores are listed, unless a Will-mode rescoring is asked for.
  EvaluateOptions how;
  how.check_stored = true;
  how.list_stored = !options.will_mode;
  how.with_reasons = options.with_reasons;
  how.with_signs = true;
  how.with_exclusions = false;  // explain_profession says why from the detail, for the one asked about
  Evaluation e = evaluate(test, options.will_mode ? Mode::will : Mode::capacity, how);
  report.mode = mode_of(*e.stored_mode);
  report.will_rescored = options.will_mode;
  report.ranked = list_of(test.entry, e.ranked.list);
  report.rescored_differs = rescoring_differs(e);
  for (AnswerSign& sign : e.signs) report.signs.push_back({std::string(sign.code), std::move(sign.text)});
  if (options.with_reasons && e.reasons) {
    for (std::size_t k = 0; k < e.explained.size(); ++k)
      report.reasons.push_back(reasons_of(*e.reasons, k, e.explained[k], ratings, report.ranked[k].rank));
  }
  for (const GradeRemoval& g : e.removed_by_grade)
    report.removed_by_grade.push_back({g.index, name_of(test.entry[g.index]), g.place, removal_code(g.by)});
  report.will_first = list_of(test.entry, e.will_first);

  if (const AssessmentText* text = assessment_text(grade)) {
    for (std::string_view line : *text) report.assessment += std::string(line) + "\n";
  }

  if (options.keep_detail) {
    auto detail = std::make_shared<ArchiveDetail>();
    detail->entries = test.entry;
    detail->ratings = ratings;
    detail->gates = e.gates;
    detail->listed = e.ranked.listed;
    detail->places = std::move(e.ranked.places);
    report.detail = std::move(detail);
  }
  return report;
}

std::string profession_label(const RankedProfession& p) { return std::string(plain_name(p.name)); }

std::string profession_name(int index, std::string_view label) {
  const std::string_view name = plain_profession_name(index);
  return std::string(name.empty() ? plain_name(label) : name);
}

std::string profession_name(const RankedProfession& p) { return profession_name(p.index, p.name); }

std::string label_beside(int index, std::string_view label) {
  const std::string shown(plain_name(label));
  return fold_for_matching(shown) == fold_for_matching(profession_name(index, label)) ? std::string() : shown;
}

std::string profession_name_and_label(int index, std::string_view label) {
  const std::string beside = label_beside(index, label);
  return profession_name(index, label) + (beside.empty() ? "" : " (" + beside + ")");
}

std::string profession_name_and_label(const RankedProfession& p) { return profession_name_and_label(p.index, p.name); }

std::vector<ArchiveReport> read_archive_reports(const std::vector<fs::path>& files, const ReportOptions& options,
                                                unsigned threads,
                                                const std::function<void(std::size_t done)>& progress) {
  std::vector<ArchiveReport> reports(files.size());
  parallel_for(
      files.size(), threads, [&](std::size_t k) { reports[k] = read_archive_report(files[k], options); }, progress);
  return reports;
}

std::string mode_text(ScoreMode mode) {
  switch (mode) {
    case ScoreMode::capacity:
      return "Capacidade";
    case ScoreMode::will:
      return "Vontade";
    case ScoreMode::mismatch:
      break;
  }
  return "não confere";
}

namespace {

std::string catalogue_name(const CatalogueRow& row) {
  return std::string(plain_name(row.head.substr(0, row.head.find('+'))));
}

}  // namespace

std::vector<int> professions_matching(const std::string& text) {
  const std::string wanted = fold_for_matching(text);
  std::vector<int> found;
  if (wanted.empty()) return found;
  for (const CatalogueRow& row : catalogue_rows()) {
    if (fold_for_matching(catalogue_name(row)).find(wanted) != std::string::npos) found.push_back(row.index);
  }
  return found;
}

std::optional<int> find_profession(const std::string& index_or_name) {
  if (!index_or_name.empty() &&
      std::all_of(index_or_name.begin(), index_or_name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (index_or_name.size() > 3) return std::nullopt;
    const int index = std::stoi(index_or_name);
    for (const CatalogueRow& row : catalogue_rows()) {
      if (row.index == index) return index;
    }
    return std::nullopt;
  }
  const std::string wanted = fold_for_matching(index_or_name);
  for (const CatalogueRow& row : catalogue_rows()) {
    if (fold_for_matching(catalogue_name(row)) == wanted) return row.index;
  }
  const std::vector<int> containing = professions_matching(index_or_name);
  if (containing.size() == 1) return containing.front();
  return std::nullopt;
}

namespace {

std::string whole(float value) { return std::string(trimmed(format_number(value, "######"))); }

}  // namespace

std::string percent_text(float percent) { return std::string(trimmed(format_number(percent, "#####.##"))); }

namespace {

std::string signed_points(double value) {
  const long rounded = std::lround(std::fabs(value));
  return std::to_string(rounded) + (rounded == 1 ? " ponto " : " pontos ") + (value < 0 ? "abaixo" : "acima");
}

std::string points_text(double value) {
  const long rounded = std::lround(value);
  return std::to_string(rounded) + (std::labs(rounded) == 1 ? " ponto" : " pontos");
}

std::string reason_line(const QuestionPoints& q) {
  std::string line = "    " + q.text + " resposta " + std::to_string(q.answer);
  if (!q.at_ideal()) {
    line += ": esta profissão daria mais com " + digits_text(q.ideal);
  } else if (q.ideal.size() == 1) {
    line += ", a ideal para esta profissão";
  } else {
    line += ", uma das ideais para esta profissão (" + digits_text(q.ideal) + ")";
  }
  const long mean = std::lround(q.list_mean);
  return line + "; deu-lhe " + points_text(q.profession_points) + ", às da lista " + std::to_string(mean) +
         " em média (" + signed_points(q.points) + ")";
}

std::string answers_text(int n) { return std::to_string(n) + (n == 1 ? " resposta" : " respostas"); }

}  // namespace

bool QuestionPoints::at_ideal() const { return std::find(ideal.begin(), ideal.end(), answer) != ideal.end(); }

std::string firmness_text(const ProfessionReasons& reasons) {
  if (!reasons.firmness) {
    std::string text = "firme: nenhuma mudança de um ponto nas respostas põe o lugar seguinte à frente";
    if (reasons.firmness_tie) {
      text += *reasons.firmness_tie == 0 ? "; hoje empatam em pontos, e no empate fica este lugar"
                                         : "; mudar " + answers_text(*reasons.firmness_tie) +
                                               " bastaria para empatar, e no empate fica este lugar";
    }
    return text;
  }
  const int n = *reasons.firmness;
  if (n == 0) return "frágil: recalculado das respostas, o lugar seguinte já fica à frente";
  const std::string moves = answers_text(n) + " em um ponto para o lugar seguinte passar à frente";
  if (n <= kReasonThresholds.fragile_answers) return "frágil: bastaria mudar " + moves;
  return "firme: seria preciso mudar " + moves;
}

std::vector<std::string> question_lines(const ProfessionReasons& reasons) {
  std::vector<std::string> lines;
  lines.push_back("  " + signed_points(reasons.above_mean) + " da média da lista");
  lines.push_back("  a favor (as questões que mais a separam das outras profissões da lista):");
  for (const QuestionPoints& q : reasons.most_for) lines.push_back(reason_line(q));
  if (reasons.most_for.empty()) lines.push_back("    nenhuma questão lhe dá mais que a média");
  lines.push_back("  contra (as que mais a deixam abaixo delas):");
  for (const QuestionPoints& q : reasons.most_against) lines.push_back(reason_line(q));
  if (reasons.most_against.empty()) lines.push_back("    nenhuma questão lhe dá menos que a média");
  if (reasons.has_next)
    lines.push_back("  diante do " + std::to_string(reasons.rank + 1) + "º lugar: " + firmness_text(reasons));
  return lines;
}

std::vector<std::pair<int, int>> tied_groups(const ArchiveReport& report) {
  std::vector<std::pair<int, int>> groups;
  for (const ProfessionReasons& r : report.reasons) {
    if (!r.has_next || !fragile(r.firmness)) continue;
    if (!groups.empty() && groups.back().second == r.rank) {
      groups.back().second = r.rank + 1;
    } else {
      groups.emplace_back(r.rank, r.rank + 1);
    }
  }
  return groups;
}

std::vector<std::string> tied_group_lines(const ArchiveReport& report) {
  std::vector<std::string> lines;
  for (const auto& [first, last] : tied_groups(report)) {
    lines.push_back("Na prática empatadas: " + std::to_string(first) + "º " + (last == first + 1 ? "e " : "a ") +
                    std::to_string(last) + "º lugar (uma ou duas respostas mudadas em um ponto trocariam a ordem).");
  }
  if (!lines.empty())
    lines.push_back(
        "A ordem dentro de um grupo assim não é um resultado do teste: o aluno que respondesse de novo "
        "poderia trocá-la sem mudar de opinião.");
  return lines;
}

std::vector<std::string> sign_lines(const ArchiveReport& report) {
  if (report.signs.empty()) return {"Sinais nas respostas: nenhum."};
  std::vector<std::string> lines{"Sinais nas respostas, para conversar com o aluno (não são um veredito):"};
  for (const ReportSign& s : report.signs) lines.push_back("  - " + s.text);
  return lines;
}

std::string study_grade_line(int grade) {
  return "O grau de estudo (" + std::to_string(grade) +
         ", de 0 a 9) sai das 30 respostas sim/não da primeira fase do teste, entre elas os meios da família para "
         "estudar e a formação dos pais e irmãos.";
}

std::vector<std::string> study_grade_lines(const ArchiveReport& r) {
  std::vector<std::string> lines{study_grade_line(r.study_grade)};
  if (r.removed_by_grade.empty()) {
    lines.push_back(
        "No modo Capacidade ele não tirou nenhuma profissão das vinte primeiras (nem pelo grau mínimo que cada "
        "profissão exige, nem pelo filtro das profissões 151 a 187 acima do grau 6).");
  } else {
    lines.push_back("No modo Capacidade ele tirou das vinte primeiras:");
    for (const GradeRemovedProfession& g : r.removed_by_grade)
      lines.push_back("  " + profession_name_and_label(g.index, g.name) + " (ficaria em " + std::to_string(g.place) +
                      "º): " +
                      (g.by == "minimo" ? "exige um grau de estudo maior"
                                        : "filtro das profissões 151 a 187, para grau de estudo acima de 6"));
  }
  if (!r.will_first.empty()) {
    lines.push_back("As cinco primeiras no modo Vontade (que conta o grau 9), das mesmas respostas:");
    for (const RankedProfession& p : r.will_first)
      lines.push_back("  " + std::to_string(p.rank) + "º " + profession_name_and_label(p) + " (" +
                      percent_text(p.percent) + " %)");
  }
  return lines;
}

std::string assessment_heading(int grade) {
  return "Avaliação para o grau de estudo " + std::to_string(grade) + " (" + kAssessmentSource + "):";
}

std::vector<std::string> glossary_lines() {
  // One term a line (built one by one: the long ones are joined pieces).
  std::vector<std::string> lines;
  lines.emplace_back(
      "grau de estudo (0 a 9): as perspectivas de estudo do aluno, das 30 respostas sim/não da primeira fase do "
      "teste, entre elas os meios da família para estudar e a formação dos pais e irmãos: 0 muito fracas, "
      "9 excelentes. No modo Capacidade a profissão que exige grau maior que o do aluno fica fora da lista, e "
      "acima do grau 6 saem as profissões 151 a 187; o modo Vontade conta o grau 9.");
  lines.emplace_back(
      "escolaridade (1 a 3): o grau que o aluno já possui (1º, 2º ou 3º grau), que ele responde na questão 143.");
  lines.emplace_back(
      "níveis Sup, Sec, Pri, Ger: o estudo que a profissão pede: superior, secundário, primário, geral.");
  lines.emplace_back(
      "pontos: a soma do que as 880 regras dão à profissão; cada regra compara uma resposta "
      "com um dígito do perfil "
      "da profissão, e quanto mais perto, mais pontos.");
  lines.emplace_back(
      "sucesso %: os pontos divididos por 500 (700 ou 900 quando o 1º lugar passa de 30000 ou de 40000 pontos), "
      "com um peso que diminui a cada lugar.");
  lines.emplace_back(
      "acima/abaixo da média: o que uma questão dá a esta profissão a mais ou a menos que, em média, às "
      "profissões da lista; as três maiores são as razões a favor, as duas menores as contra.");
  lines.emplace_back(
      "resposta ideal: a resposta (ou as respostas) que daria a esta profissão o máximo de pontos naquela "
      "questão, pelas mesmas regras, entre as que a questão admite (1 a 3 na questão 143, 0 a 9 nas outras, "
      "também na análise rápida). Uma resposta na ideal nunca conta contra a profissão.");
  lines.emplace_back(
      "firme/frágil: quantas respostas mudadas em um ponto bastariam para o lugar seguinte passar à frente, "
      "conferido por um recálculo completo (com os filtros de exclusão, e no empate fica o índice menor); "
      "frágil é uma ou duas. Só mudam respostas de opinião, nunca a escolaridade (questão 143), que é um fato. "
      "Quando as mudanças só levam a um empate, o texto diz empatar.");
  return lines;
}

namespace {

using RankedIt = std::vector<RankedProfession>::const_iterator;

// The profession's name and level, and its place when the list has one.
void add_heading(std::vector<std::string>& lines, const ArchiveReport& report, int index, RankedIt listed) {
  std::string name = listed != report.ranked.end() ? listed->name : std::string();
  if (report.detail) name = name_of(report.detail->entries[index]);
  name = profession_name_and_label(index, name);
  lines.push_back("Profissão " + std::to_string(index) + " " + name + " (nível " +
                  std::string(education_level_words(index)) + ") no teste " + report.name + ":");
  if (listed != report.ranked.end()) {
    lines.push_back("  " + std::to_string(listed->rank) + "º lugar de " + std::to_string(report.ranked.size()) + ": " +
                    whole(listed->score) + " pontos, sucesso " + percent_text(listed->percent) + " %");
  }
}

// Without the test's details only the reasons kept with the list can tell more.
void add_kept_reasons(std::vector<std::string>& lines, const ArchiveReport& report, int index, bool missing) {
  const auto reasons = std::find_if(report.reasons.begin(), report.reasons.end(),
                                    [&](const ProfessionReasons& r) { return r.index == index; });
  if (reasons != report.reasons.end()) {
    for (std::string& l : question_lines(*reasons)) lines.push_back(std::move(l));
  } else if (missing) {
    lines.push_back("  fora da lista (os detalhes do teste não foram guardados)");
  }
}

// The gates that closed a profession to this student.
void add_closed_gates(std::vector<std::string>& lines, const GateVerdict& gate, const ScoringGates& gates,
                      float own_grade) {
  const std::string grade_words = gates.study_grade != own_grade ? "o modo Vontade conta o grau 9"
                                                                 : "o grau de estudo deste aluno é " + whole(own_grade);
  lines.push_back("  fora da lista: não recebe pontos de nenhuma regra, porque");
  if (!gate.study)
    lines.push_back("    exige grau de estudo " + std::to_string(gate.study_digit) + " ou mais (de 0 a 9); " +
                    grade_words);
  if (!gate.sex)
    lines.push_back(std::string("    o catálogo não a sugere a ") + (gates.sex_letter == "F" ? "alunas" : "alunos") +
                    "; o teste é " + (gates.sex_letter == "F" ? "de uma aluna" : "de um aluno"));
  if (!gate.school)
    lines.push_back("    é para quem tem escolaridade até " + std::to_string(gate.school_digit) +
                    "; a escolaridade deste aluno é " + whole(gates.school_level));
}

// The exclusion filters that cleared a profession's points.
void add_exclusions(std::vector<std::string>& lines, const std::vector<Exclusion>& exclusions, float own_grade) {
  lines.push_back("  fora da lista: a pontuação é zerada pelos filtros de exclusão:");
  for (const Exclusion& e : exclusions) {
    switch (e.kind) {
      case Exclusion::Kind::answer_filter:
        lines.push_back("    filtro " + std::to_string(e.filter) +
                        ", resposta abaixo de 4: pede interesse "
                        "(resposta 4 ou mais) nestas questões, e este aluno respondeu menos:");
        for (const auto& [q, rating] : e.answers)
          lines.push_back("      " + std::string(question_text(q)) + " resposta " + whole(rating));
        break;
      case Exclusion::Kind::vacant:
        break;  // told before the gates
      case Exclusion::Kind::high_study_grade:
        lines.push_back("    grau de estudo " + whole(own_grade) +
                        " acima de 6: as profissões 151 a 187, que pedem pouco estudo, saem da lista");
        break;
    }
  }
}

// What kept a profession that is not listed out: the catalogue, a gate or
// a filter. False when none did: its points then tell why.
bool add_kept_out(std::vector<std::string>& lines, const ArchiveDetail& detail, int index) {
  const float own_grade = detail.ratings[kStudyGradeSlot];
  const std::vector<Exclusion> exclusions = exclusions_of(index, detail.entries, detail.ratings, own_grade);
  if (std::any_of(exclusions.begin(), exclusions.end(),
                  [](const Exclusion& e) { return e.kind == Exclusion::Kind::vacant; })) {
    lines.push_back("  fora da lista: índice vago do catálogo");
    return true;
  }
  const GateVerdict gate = check_gates(detail.entries[index], detail.gates);
  if (!gate.passes()) {
    add_closed_gates(lines, gate, detail.gates, own_grade);
    return true;
  }
  if (!exclusions.empty()) {
    add_exclusions(lines, exclusions, own_grade);
    return true;
  }
  return false;
}

// A profession with points but no place shown: where it ranks, if anywhere.
void add_place_beyond_list(std::vector<std::string>& lines, const ArchiveDetail& detail, int index,
                           bool will_rescored) {
  const float listed_score = detail.listed[index];
  const auto place = std::find(detail.places.begin(), detail.places.end(), index);
  if (place != detail.places.end()) {
    lines.push_back("  fora da lista: " + std::to_string(place - detail.places.begin() + 1) + "º lugar, " +
                    whole(listed_score) + " pontos, além dos " + std::to_string(kMostRanked) +
                    " lugares que a lista mostra");
  } else {
    lines.push_back(std::string("  fora da lista: sem pontos nas pontuações ") +
                    (will_rescored ? "recalculadas" : "arquivadas"));
  }
}

// The points again from the answers, and the questions that gave them.
void add_points(std::vector<std::string>& lines, const ArchiveReport& report, const ArchiveDetail& detail, int index,
                RankedIt listed) {
  const float listed_score = detail.listed[index];
  const std::vector<int> indices = indices_of(report.ranked);
  const ProfessionExplained x = explain_against_list(detail.entries, detail.ratings, detail.gates, indices, index);
  if (!report.will_rescored && x.rescored != listed_score)
    lines.push_back("  atenção: recalculada das respostas, soma " + whole(x.rescored) + " pontos, não os " +
                    whole(listed_score) + " arquivados");
  const ProfessionReasons why = reasons_of(x.reasons, x.row, x.why, detail.ratings, x.listed ? listed->rank : 0);
  for (std::string& l : question_lines(why)) lines.push_back(std::move(l));
}

}  // namespace

std::vector<std::string> explain_profession(const ArchiveReport& report, int index) {
  if (report.damage) return {report.file_name + ": " + *report.damage};
  if (index < 1 || index > kProfessions) return {"índice " + std::to_string(index) + " fora do catálogo (1 a 215)"};

  std::vector<std::string> lines;
  const auto listed = std::find_if(report.ranked.begin(), report.ranked.end(),
                                   [&](const RankedProfession& p) { return p.index == index; });
  // A listed profession is explained by its points; one missing, by what kept it out.
  const bool missing = listed == report.ranked.end();
  add_heading(lines, report, index, listed);
  const ArchiveDetail* detail = report.detail.get();
  if (!detail) {
    add_kept_reasons(lines, report, index, missing);
    return lines;
  }
  if (missing) {
    if (add_kept_out(lines, *detail, index)) return lines;
    add_place_beyond_list(lines, *detail, index, report.will_rescored);
  }
  add_points(lines, report, *detail, index, listed);
  return lines;
}

std::string digits_text(const std::vector<int>& digits) {
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0) out += k + 1 == digits.size() ? " ou " : ", ";
    out += std::to_string(digits[k]);
  }
  return out;
}

bool apply_roster(const Roster& roster, ArchiveReport& report) {
  const RosterRow* row = find_row(roster, report.file_name);
  if (!row) return false;
  report.in_roster = true;
  report.full_name = row->name();
  report.group = row->group();
  report.year = row->year();
  report.notes = row->notes();
  if (const std::optional<std::time_t> date = row->date()) {
    report.date = *date;
    report.date_has_time = row->date_has_time();
  }
  return true;
}

}  // namespace voctest::reports
