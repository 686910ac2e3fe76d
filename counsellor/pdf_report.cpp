#include "counsellor/pdf_report.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "counsellor/export.h"
#include "counsellor/text_report.h"
#include "counsellor/visible_text.h"
#include "scoring/ranking.h"

namespace {

// A4 in points, with margins.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 50;
constexpr double kTextWidth = kPageWidth - 2 * kMargin;
constexpr const char* kFont = "DejaVu Sans";
constexpr int kChartRows = 20;

struct Rgb {
  double r, g, b;
};

// The hues of the levels on the results screen (yellow, light blue, black,
// light cyan), dark enough to print.
constexpr std::array<Rgb, 4> kLevelColours{{{0.85, 0.65, 0.05}, {0.20, 0.42, 0.85}, {0.25, 0.25, 0.25}, {0.10, 0.62, 0.62}}};
constexpr std::array<const char*, 4> kLevelNames{"Superior (Sup)", "Secundário (Sec)", "Primário (Pri)", "Geral (Ger)"};

const Rgb& level_colour(int level) { return kLevelColours[static_cast<std::size_t>(std::clamp(level, 1, 4) - 1)]; }

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Text laid out top to bottom over as many pages as it takes.
class PdfWriter {
 public:
  explicit PdfWriter(std::string& out)
      : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &out, kPageWidth, kPageHeight), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy),
        layout_(pango_cairo_create_layout(cr_.get()), g_object_unref) {
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "tarvelin-relatorio");
  }

  cairo_t* cr() { return cr_.get(); }
  double y() const { return y_; }

  // Sets the text and font of the layout and returns its height in points.
  double prepare(const std::string& text, double size, bool bold = false, double width = kTextWidth) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFont);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout_.get(), font);
    pango_font_description_free(font);
    pango_layout_set_width(layout_.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout_.get(), text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_size(layout_.get(), &w, &h);
    last_width_ = static_cast<double>(w) / PANGO_SCALE;
    return static_cast<double>(h) / PANGO_SCALE;
  }
  double last_width() const { return last_width_; }

  // Draws what prepare() set at (x, y) in the given colour.
  void draw_at(double x, double y, const Rgb& colour = {0, 0, 0}) {
    cairo_set_source_rgb(cr(), colour.r, colour.g, colour.b);
    cairo_move_to(cr(), x, y);
    pango_cairo_show_layout(cr(), layout_.get());
  }

  // A paragraph at the cursor, on a new page when it does not fit.
  void paragraph(const std::string& text, double size, bool bold = false, double indent = 0, double space_after = 3) {
    const double h = prepare(text, size, bold, kTextWidth - indent);
    need(h);
    draw_at(kMargin + indent, y_);
    y_ += h + space_after;
  }

  void need(double height) {
    if (y_ + height > kPageHeight - kMargin) new_page();
  }
  void skip(double height) { y_ += height; }
  void set_y(double y) { y_ = y; }

  void new_page() {
    draw_footer();
    cairo_show_page(cr());
    y_ = kMargin;
  }

  // The text at the foot of every page, followed by its number.
  void set_footer(std::string footer) { footer_ = std::move(footer); }

  void finish() {
    draw_footer();
    cairo_surface_finish(surface_.get());
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface_.get())));
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout_;
  void draw_footer() {
    ++page_;
    if (footer_.empty()) return;
    prepare(footer_ + " · página " + std::to_string(page_), 8);
    draw_at(kMargin, kPageHeight - kMargin + 14, {0.4, 0.4, 0.4});
  }

  double y_ = kMargin;
  double last_width_ = 0;
  std::string footer_;
  int page_ = 0;
};

// Names come from files: shown with what is not printable UTF-8 escaped
// rather than dropped.
std::string shown_name(const RankedProfession& p) { return visible_text(profession_name(p)); }

std::string sex_words(int sex) { return sex == 1 ? "masculino" : sex == 2 ? "feminino" : "não informado"; }

void head(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.paragraph("Teste vocacional: relatório do aluno", 18, true, 0, 6);
  if (r.in_roster) {
    pdf.paragraph("Nome: " + visible_text(r.full_name) + "        Data: " + date_text(r.date), 11, true);
    std::string line = "Turma: " + (r.group.empty() ? std::string("—") : visible_text(r.group));
    if (!r.year.empty()) line += "     Ano: " + visible_text(r.year);
    pdf.paragraph(line + "     Arquivo: " + visible_text(r.name), 10);
  } else {
    pdf.paragraph("Nome: " + visible_text(r.name) + "        Data: " + date_text(r.date), 11, true);
  }
  pdf.paragraph("Sexo: " + sex_words(r.sex) + "     Escolaridade: " + std::to_string(r.school_level) +
                    "     Grau de estudo: " + std::to_string(r.study_grade) + "     Modo: " +
                    (r.will_rescored ? std::string("Vontade (recalculado)") : mode_text(r.mode)),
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
  for (double tick = 0; tick <= full; tick += 10) {
    const double x = kMargin + kLabelWidth + tick * scale;
    cairo_set_source_rgb(pdf.cr(), 0.85, 0.85, 0.85);
    cairo_set_line_width(pdf.cr(), 0.5);
    cairo_move_to(pdf.cr(), x, y0);
    cairo_line_to(pdf.cr(), x, bottom);
    cairo_stroke(pdf.cr());
    pdf.prepare(std::to_string(static_cast<int>(tick)), 7);
    pdf.draw_at(x - pdf.last_width() / 2, bottom + 1, {0.4, 0.4, 0.4});
  }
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
  double x = kMargin;
  for (std::size_t l = 0; l < kLevelColours.size(); ++l) {
    const Rgb& c = kLevelColours[l];
    cairo_set_source_rgb(pdf.cr(), c.r, c.g, c.b);
    cairo_rectangle(pdf.cr(), x, pdf.y() + 2, 10, 10);
    cairo_fill(pdf.cr());
    pdf.prepare(kLevelNames[l], 9);
    pdf.draw_at(x + 14, pdf.y());
    x += 14 + pdf.last_width() + 18;
  }
  pdf.skip(24);
}

void reasons(PdfWriter& pdf, const ArchiveReport& r) {
  pdf.need(140);  // the heading with its first place, not alone at the foot of a page
  pdf.paragraph("Por que as cinco primeiras, diante das outras da lista", 13, true, 0, 6);
  if (r.rescored_differs)
    pdf.paragraph("Atenção: recalculadas das respostas, as pontuações dão outra lista que a arquivada; as razões vêm do "
                  "recálculo.",
                  9, true, 0, 6);
  for (const ProfessionReasons& why : r.reasons) {
    const auto p = std::find_if(r.ranked.begin(), r.ranked.end(), [&](const RankedProfession& x) { return x.index == why.index; });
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
