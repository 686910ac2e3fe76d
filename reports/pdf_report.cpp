#include "reports/pdf_report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "content/catalogue.h"
#include "reports/export.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "scoring/ranking.h"

namespace voctest::reports {

using namespace school;

using namespace content;

namespace {

constexpr int kChartRows = 20;

// Names come from files: shown with what is not printable UTF-8 escaped
// rather than dropped.
std::string shown_name(const RankedProfession& p) { return visible_text(profession_label(p)); }

std::string sex_words(int sex) { return sex == 1 ? "masculino" : sex == 2 ? "feminino" : "não informado"; }

void head(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.heading("Teste vocacional: relatório do aluno", 1, 18, 6);
  if (r.in_roster) {
    pdf.paragraph("Nome: " + visible_text(r.full_name) + "        Data: " + date_text(r.date, r.date_has_time), 11,
                  true);
    std::string line = "Turma: " + (r.group.empty() ? std::string("—") : visible_text(r.group));
    if (!r.year.empty()) line += "     Ano: " + visible_text(r.year);
    pdf.paragraph(line + "     Arquivo: " + visible_text(r.name), 10);
  } else {
    pdf.paragraph("Nome: " + visible_text(r.name) + "        Data: " + date_text(r.date, r.date_has_time), 11, true);
  }
  pdf.paragraph("Sexo: " + sex_words(r.sex) + "     Escolaridade: " + std::to_string(r.school_level) +
                    "     Grau de estudo: " + std::to_string(r.study_grade) +
                    "     Modo: " + (r.will_rescored ? std::string("Vontade (recalculado)") : mode_text(r.mode)),
                10, false, 0, 10);
}

void assessment(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.heading("Avaliação", 2, 13, 4);
  pdf.paragraph(assessment_heading(r.study_grade), 9, true, 0, 3);
  const std::string text = assessment_paragraph(r.assessment);
  pdf.paragraph(text.empty() ? "Sem avaliação para este grau de estudo." : "“" + text + "”", 10, false, 0, 12);
}

// How the grade is made, what it removed, and the Will mode's first five.
void study_grade(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.need(80);
  pdf.heading("O grau de estudo", 2, 13, 4);
  pdf.paragraph(study_grade_line(r.study_grade), 9.5, false, 0, 4);
  if (r.removed_by_grade.empty()) {
    pdf.paragraph(study_grade_lines(r)[1], 9.5, false, 0, 6);
  } else {
    pdf.paragraph("No modo Capacidade ele tirou das vinte primeiras:", 9.5, false, 0, 3);
    std::vector<std::vector<std::string>> rows;
    for (const GradeRemovedProfession& g : r.removed_by_grade)
      rows.push_back({visible_text(std::string(plain_name(g.name))), std::to_string(g.place) + "º",
                      g.by == "minimo" ? "exige grau de estudo maior" : "filtro 151 a 187 (grau acima de 6)"});
    pdf.table({{10, 170}, {185, 70}, {260, 230}}, {"Profissão", "Ficaria em", "Tirada por"}, rows, 8.5);
    pdf.skip(4);
  }
  if (!r.will_first.empty()) {
    pdf.paragraph("As cinco primeiras no modo Vontade (que conta o grau 9), das mesmas respostas:", 9.5, false, 0, 3);
    std::vector<std::vector<std::string>> rows;
    for (const RankedProfession& p : r.will_first)
      rows.push_back({std::to_string(p.rank) + "º", shown_name(p), percent_text(p.percent)});
    pdf.table({{10, 40}, {55, 200}, {260, 80}}, {"Lugar", "Profissão", "Sucesso %"}, rows, 8.5);
  }
  pdf.skip(10);
}

// Horizontal bars of the twenty best: name on the left, the bar to scale
// with its percentage at its end, coloured by level, and the legend below.
void chart(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.heading("As vinte profissões mais prováveis (sucesso em %)", 2, 13, 6);
  const std::size_t rows = std::min<std::size_t>(kChartRows, r.ranked.size());
  if (rows == 0) {
    pdf.paragraph("Nenhuma profissão classificada.", 10);
    return;
  }
  float top = 0;
  std::vector<LevelBar> bars;
  for (std::size_t k = 0; k < rows; ++k) {
    const RankedProfession& p = r.ranked[k];
    top = std::max(top, p.percent);
    bars.push_back({std::to_string(p.rank) + ". " + shown_name(p), static_cast<double>(p.percent),
                    percent_text(p.percent), p.level});
  }
  const double full = std::max(10.0, std::ceil(static_cast<double>(top) / 10) * 10);
  level_bars(pdf, bars, static_cast<int>(full), 10, 45);
  // The chart's figures, for a reader that does not see it.
  pdf.paragraph("Os números do gráfico:", 9, true, 0, 2);
  std::vector<std::vector<std::string>> figures;
  for (std::size_t k = 0; k < rows; ++k) {
    const RankedProfession& p = r.ranked[k];
    figures.push_back({std::to_string(p.rank), shown_name(p), percent_text(p.percent), p.level_text});
  }
  pdf.table({{0, 40}, {45, 190}, {240, 70}, {315, 60}}, {"Lugar", "Profissão", "Sucesso %", "Nível"}, figures, 8);
  pdf.skip(12);
}

void reasons(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.need(140);  // the heading with its first place, not alone at the foot of a page
  pdf.heading("Por que as cinco primeiras, diante das outras da lista", 2, 13, 6);
  if (r.rescored_differs)
    pdf.paragraph(
        "Atenção: recalculadas das respostas, as pontuações dão outra lista que a arquivada; as razões vêm do "
        "recálculo.",
        9, true, 0, 6);
  for (const ProfessionReasons& why : r.reasons) {
    const auto p =
        std::find_if(r.ranked.begin(), r.ranked.end(), [&](const RankedProfession& x) { return x.index == why.index; });
    if (p == r.ranked.end()) continue;
    pdf.need(110);
    pdf.heading(std::to_string(p->rank) + ". " + shown_name(*p) + "  (índice " + std::to_string(p->index) + ", " +
                    percent_text(p->percent) + " %, nível " + p->level_text + ")",
                3, 10.5, 2);
    for (const std::string& line : question_lines(why)) {
      // Two blanks lead the place's own lines, four its questions.
      const bool question = line.starts_with("    ");
      const bool title = line.starts_with("  a favor") || line.starts_with("  contra");
      pdf.paragraph(line.substr(line.find_first_not_of(' ')), 9, title, question ? 22 : 10, 1);
    }
    pdf.skip(6);
  }
}

// The places one or two answers can reorder, and the signs in the answers.
void groups_and_signs(PdfWriter& pdf, const ArchiveReport& r) {
  for (const std::string& line : tied_group_lines(r)) pdf.paragraph(line, 9.5, false, 0, 2);
  pdf.skip(6);
  const std::vector<std::string> signs = sign_lines(r);
  pdf.paragraph(signs.front(), 10.5, true, 0, 3);
  for (std::size_t k = 1; k < signs.size(); ++k) pdf.paragraph(signs[k].substr(2), 9.5, false, 10, 2);
  pdf.skip(10);
}

void glossary(PdfWriter& pdf) {
  pdf.new_page();
  pdf.heading("Glossário", 2, 13, 8);
  for (const std::string& line : glossary_lines()) {
    const std::size_t colon = line.find(": ");
    pdf.paragraph(line.substr(0, colon), 10, true, 0, 1);
    pdf.paragraph(line.substr(colon + 2), 9.5, false, 10, 6);
  }
}

void full_list(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.new_page();
  pdf.heading("Lista completa das profissões classificadas", 2, 13, 8);
  if (r.ranked.empty()) {
    pdf.paragraph("Nenhuma profissão classificada.", 10);
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const RankedProfession& p : r.ranked) {
    rows.push_back({std::to_string(p.rank), std::to_string(p.index), shown_name(p),
                    std::to_string(static_cast<long>(p.score)), percent_text(p.percent),
                    std::string(education_level_words(p.index))});
  }
  pdf.table({{0, 38}, {40, 43}, {85, 170}, {260, 68}, {330, 68}, {400, 95}},
            {"Lugar", "Índice", "Profissão", "Pontos", "Sucesso %", "Nível"}, rows, 9.5);
}

}  // namespace

std::string pdf_report(const ArchiveReport& report) {
  std::string out;
  const std::string who = report.in_roster && !report.full_name.empty() ? report.full_name : report.name;
  PdfWriter pdf(out, {.title = "Teste vocacional de " + visible_text(who)});
  pdf.set_footer("Teste vocacional de " + visible_text(report.name) + " (" + visible_text(report.file_name) + ")");
  if (report.damage) {
    pdf.heading("Teste vocacional: " + visible_text(report.file_name), 1, 16, 8);
    pdf.paragraph("O arquivo não pode ser lido como um teste: " + *report.damage, 11);
  } else {
    head(pdf, report);
    assessment(pdf, report);
    chart(pdf, report);
    study_grade(pdf, report);
    groups_and_signs(pdf, report);
    reasons(pdf, report);
    full_list(pdf, report);
    glossary(pdf);
  }
  pdf.finish();
  return out;
}

}  // namespace voctest::reports
