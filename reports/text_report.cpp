#include "reports/text_report.h"

#include "base/cp850.h"
#include "content/catalogue.h"
#include "reports/export.h"
#include "reports/visible_text.h"
#include "school/roster.h"
#include "school/text_match.h"
#include "scoring/ranking.h"

namespace voctest::reports {

using namespace school;

using namespace base;
using namespace content;
using namespace scoring;

namespace {

std::size_t width_of(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string padded(std::string text, std::size_t width) {
  const std::size_t w = width_of(text);
  if (w < width) text.append(width - w, ' ');
  return text;
}

std::string sex_words(int sex) { return sex == 1 ? "masc." : sex == 2 ? "fem." : "?"; }

}  // namespace

std::string list_line(const ArchiveReport& r, bool with_roster) {
  // Names shown before they are padded, so that the columns hold.
  std::string name = padded(visible_text(r.name), 12);
  if (with_roster)
    name += " " + padded(r.in_roster ? visible_text(r.full_name) : "(fora do cadastro)", 30) + " " +
            padded(visible_text(r.group), 6);
  if (r.damage) return name + " danificado: " + *r.damage;
  std::string best = "nenhuma profissão classificada";
  if (!r.ranked.empty())
    best = padded(visible_text(profession_label(r.ranked.front())), 17) + " " + percent_text(r.ranked.front().percent) +
           " %";
  return name + " " + padded(sex_words(r.sex), 5) + " escol. " + std::to_string(r.school_level) + "  grau " +
         std::to_string(r.study_grade) + "  " + padded(mode_text(r.mode), 11) + "  " + padded(best, 27) + "  " +
         date_text(r.date, r.date_has_time);
}

std::string roster_only_line(const RosterRow& row) {
  std::string archive(row.archive());
  const std::size_t length = kArchiveExtension.size();
  if (archive.size() > length && fold_for_matching(archive.substr(archive.size() - length)) == kArchiveExtension)
    archive.resize(archive.size() - length);
  return padded(visible_text(archive), 12) + " " + padded(visible_text(row.name()), 30) + " " +
         padded(visible_text(row.group()), 6) + " sem arquivo";
}

std::vector<std::string> ranked_rows(const ArchiveReport& r, bool all) {
  std::vector<std::string> rows;
  if (r.ranked.empty()) return rows;
  const float divisor = success_divisor(r.ranked.front().score);
  const int shown = list_length(r.ranked.size(), !all);
  for (int k = 0; k < shown; ++k) {
    const RankedProfession& p = r.ranked[static_cast<std::size_t>(k)];
    rows.push_back(utf8_from_cp850(result_row_text(p.rank, p.index, p.score, divisor, cp850(p.name))));
  }
  return rows;
}

std::vector<std::string> show_lines(const ArchiveReport& r, bool all) {
  std::vector<std::string> lines;
  if (r.damage) return {r.file_name + ": " + *r.damage};
  lines.push_back("Teste " + r.name + " (" + r.file_name + ", " + date_text(r.date, r.date_has_time) + ")");
  if (r.in_roster) {
    std::string who = "Aluno " + r.full_name;
    if (!r.group.empty()) who += ", turma " + r.group;
    if (!r.year.empty()) who += ", ano " + r.year;
    lines.push_back(who);
  }
  lines.push_back("Sexo " + sex_words(r.sex) + ", escolaridade " + std::to_string(r.school_level) +
                  ", grau de estudo " + std::to_string(r.study_grade));
  if (r.will_rescored) {
    lines.push_back("Lista recalculada das respostas no modo Vontade");
  } else if (r.mode == ScoreMode::mismatch) {
    lines.push_back("Lista das pontuações arquivadas, que não conferem com o recálculo das respostas em nenhum modo");
  } else {
    lines.push_back("Lista das pontuações arquivadas, calculadas no modo " + mode_text(r.mode));
  }
  lines.push_back("");
  // The head of the list as dalvo2 shows it for a reopened test.
  lines.push_back(padded(std::string(" ") + (r.will_rescored ? "-Vont-" : "-Cap-"), 17) +
                  "PROFISSÕES MAIS PROVÁVEIS DE SE ATINGIR (em %)   " + r.file_name);
  for (std::string& row : ranked_rows(r, all)) lines.push_back(std::move(row));
  if (r.ranked.empty()) lines.push_back("  nenhuma profissão classificada");
  for (std::string& l : tied_group_lines(r)) lines.push_back(std::move(l));
  lines.push_back("");
  for (std::string& l : sign_lines(r)) lines.push_back(std::move(l));
  lines.push_back("");
  for (std::string& l : study_grade_lines(r)) lines.push_back(std::move(l));
  lines.push_back("");
  lines.push_back(assessment_heading(r.study_grade));
  for (std::size_t at = 0; at < r.assessment.size();) {
    const std::size_t end = r.assessment.find('\n', at);
    lines.push_back("  " + r.assessment.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (r.rescored_differs) {
    lines.push_back("");
    lines.push_back("Atenção: recalculadas das respostas, as pontuações dão outra lista que a arquivada;");
    lines.push_back("as razões abaixo vêm do recálculo.");
  }
  for (const ProfessionReasons& why : r.reasons) {
    lines.push_back("");
    for (const RankedProfession& p : r.ranked) {
      if (p.index != why.index) continue;
      const std::string beside = label_beside(p.index, p.name);
      lines.push_back(std::to_string(p.rank) + "º " + profession_name(p) + " (" +
                      (beside.empty() ? "" : beside + ", ") + "índice " + std::to_string(p.index) + ", " +
                      percent_text(p.percent) + " %):");
    }
    for (std::string& l : question_lines(why)) lines.push_back(std::move(l));
  }
  return lines;
}

std::string assessment_paragraph(std::string_view text) {
  std::string out;
  bool blank = false;  // a blank is owed before the next word
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    bool joined = false;
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.ends_with('-') && !text.empty()) {
      line.remove_suffix(1);
      joined = true;
    }
    for (const char c : line) {
      if (c == ' ') {
        blank = !out.empty();
        continue;
      }
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
    blank = !joined && !out.empty();
  }
  return out;
}

}  // namespace voctest::reports
