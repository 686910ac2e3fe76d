#include "counsellor/pdf_report.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "counsellor/export.h"
#include "counsellor/pdf_writer.h"
#include "counsellor/text_report.h"
#include "counsellor/visible_text.h"
#include "scoring/ranking.h"

namespace {

constexpr int kChartRows = 20;

// Names come from files: shown with what is not printable UTF-8 escaped
// rather than dropped.
std::string shown_name(const RankedProfession& p) { return visible_text(profession_name(p)); }

std::string sex_words(int sex) { return sex == 1 ? "masculino" : sex == 2 ? "feminino" : "não informado"; }

void head(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.paragraph("Teste vocacional: relatório do aluno", 18, true, 0, 6);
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
  pdf.paragraph("Avaliação", 13, true, 0, 4);
  const std::string text = assessment_paragraph(r.assessment);
  pdf.paragraph(text.empty() ? "Sem avaliação para este grau de estudo." : text, 10, false, 0, 12);
}

// Horizontal bars of the twenty best: name on the left, the bar to scale
// with its percentage at its end, coloured by level, and the legend below.
void chart(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.paragraph("As vinte profissões mais prováveis (sucesso em %)", 13, true, 0, 6);
  const std::size_t rows = std::min<std::size_t>(kChartRows, r.ranked.size());
  if (rows == 0) {
    pdf.paragraph("Nenhuma profissão classificada.", 10);
    return;
  }
  constexpr double kRow = 17;
  constexpr double kLabelWidth = 150;
  constexpr double kValueWidth = 45;
  const double bar_room = kTextWidth - kLabelWidth - kValueWidth;
  float top = 0;
  for (std::size_t k = 0; k < rows; ++k) top = std::max(top, r.ranked[k].percent);
  const double full = std::max(10.0, std::ceil(static_cast<double>(top) / 10) * 10);
  const double scale = bar_room / full;
  pdf.need(kRow * static_cast<double>(rows) + 56);
  const double y0 = pdf.y();
  // A light line and its label at every ten per cent.
  const double bottom = y0 + kRow * static_cast<double>(rows);
  pdf.chart_scale(kMargin + kLabelWidth, y0, bottom, scale, static_cast<int>(full), 10);
  for (std::size_t k = 0; k < rows; ++k) {
    const RankedProfession& p = r.ranked[k];
    const double y = y0 + kRow * static_cast<double>(k);
    const double h = pdf.prepare(std::to_string(p.rank) + ". " + shown_name(p), 9, false, kLabelWidth - 6);
    pdf.draw_at(kMargin, y + (kRow - h) / 2 - 1);
    const Rgb& c = level_colour(p.level);
    cairo_set_source_rgb(pdf.cr(), c.r, c.g, c.b);
    const double length = std::max(0.5, static_cast<double>(p.percent) * scale);
    cairo_rectangle(pdf.cr(), kMargin + kLabelWidth, y + 2, length, kRow - 5);
    cairo_fill(pdf.cr());
    const double vh = pdf.prepare(percent_text(p.percent), 9, false, kValueWidth);
    pdf.draw_at(kMargin + kLabelWidth + length + 4, y + (kRow - vh) / 2 - 1);
  }
  pdf.set_y(bottom + 16);
  level_legend(pdf);
  pdf.skip(24);
}

void reasons(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.need(140);  // the heading with its first place, not alone at the foot of a page
  pdf.paragraph("Por que as cinco primeiras, diante das outras da lista", 13, true, 0, 6);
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
    pdf.paragraph(std::to_string(p->rank) + ". " + shown_name(*p) + "  (índice " + std::to_string(p->index) + ", " +
                      percent_text(p->percent) + " %, nível " + p->level_text + ")",
                  10.5, true, 0, 2);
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
  pdf.paragraph("Glossário", 13, true, 0, 8);
  for (const std::string& line : glossary_lines()) {
    const std::size_t colon = line.find(": ");
    pdf.paragraph(line.substr(0, colon), 10, true, 0, 1);
    pdf.paragraph(line.substr(colon + 2), 9.5, false, 10, 6);
  }
}

void full_list(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.new_page();
  pdf.paragraph("Lista completa das profissões classificadas", 13, true, 0, 8);
  constexpr std::array<double, 6> kColumns{0, 40, 85, 260, 330, 400};
  constexpr std::array<const char*, 6> kHeads{"Lugar", "Índice", "Profissão", "Pontos", "Sucesso %", "Nível"};
  auto row = [&](const std::array<std::string, 6>& cells, bool bold) {
    const double h = pdf.prepare("X", 9.5, bold);
    pdf.need(h + 2);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      pdf.prepare(cells[c], 9.5, bold, 170);
      pdf.draw_at(kMargin + kColumns[c], pdf.y());
    }
    pdf.skip(h + 2);
  };
  row({kHeads[0], kHeads[1], kHeads[2], kHeads[3], kHeads[4], kHeads[5]}, true);
  for (const RankedProfession& p : r.ranked) {
    row({std::to_string(p.rank), std::to_string(p.index), shown_name(p), std::to_string(static_cast<long>(p.score)),
         percent_text(p.percent), std::string(education_level_words(p.index))},
        false);
  }
  if (r.ranked.empty()) pdf.paragraph("Nenhuma profissão classificada.", 10);
}

}  // namespace

std::string pdf_report(const ArchiveReport& report) {
  std::string out;
  PdfWriter pdf(out);
  pdf.set_footer("Teste vocacional de " + visible_text(report.name) + " (" + visible_text(report.file_name) + ")");
  if (report.damage) {
    pdf.paragraph("Teste vocacional: " + visible_text(report.file_name), 16, true, 0, 8);
    pdf.paragraph("O arquivo não pode ser lido como um teste: " + *report.damage, 11);
  } else {
    head(pdf, report);
    assessment(pdf, report);
    chart(pdf, report);
    groups_and_signs(pdf, report);
    reasons(pdf, report);
    full_list(pdf, report);
    glossary(pdf);
  }
  pdf.finish();
  return out;
}
