#include "counsellor/pdf_writer.h"

#include <cairo-pdf.h>
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace voctest::counsellor {

namespace {

constexpr const char* kFont = "DejaVu Sans";

void set_up(PangoLayout* layout, const std::string& text, double size, bool bold, double width) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFont);
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(layout, text.c_str(), -1);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

const Rgb& level_colour(int level) { return kLevelColours[static_cast<std::size_t>(std::clamp(level, 1, 4) - 1)]; }

PdfWriter::PdfWriter(std::string& out, const PdfInfo& info)
    : out_(out),
      info_(info),
      surface_(cairo_pdf_surface_create_for_stream(append_bytes, &raw_, kPageWidth, kPageHeight),
               cairo_surface_destroy),
      cr_(cairo_create(surface_.get()), cairo_destroy),
      layout_(pango_cairo_create_layout(cr_.get()), g_object_unref) {
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "tarvelin-relatorio");
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, info_.title.c_str());
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_AUTHOR, info_.author.c_str());
  begin_tag("Document");
}

std::string with_document_language(const std::string& pdf, const std::string& language) {
  // qpdf's C interface: its C++ headers do not build with every compiler the tree is checked with.
  qpdf_data q = qpdf_init();
  const std::unique_ptr<qpdf_data, void (*)(qpdf_data*)> cleanup(&q, qpdf_cleanup);
  qpdf_set_suppress_warnings(q, QPDF_TRUE);
  auto failed = [&] { return (qpdf_has_error(q) != QPDF_FALSE); };
  std::string written;
  if ((qpdf_read_memory(q, "relatório", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS) == 0) {
    qpdf_oh_replace_key(q, qpdf_get_root(q), "/Lang", qpdf_oh_new_unicode_string(q, language.c_str()));
    qpdf_init_write_memory(q);
    // The same bytes for the same report: no time-based identifier.
    qpdf_set_deterministic_ID(q, QPDF_TRUE);
    if ((qpdf_write(q) & QPDF_ERRORS) == 0)
      written.assign(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
  }
  if (failed() || written.empty()) {
    const qpdf_error error = qpdf_get_error(q);
    throw std::runtime_error(std::string("não foi possível pôr o idioma no PDF: ") +
                             (error ? qpdf_get_error_full_text(q, error) : "erro desconhecido"));
  }
  return written;
}

double PdfWriter::prepare(const std::string& text, double size, bool bold, double width) {
  set_up(layout_.get(), text, size, bold, width);
  int w = 0;
  int h = 0;
  pango_layout_get_size(layout_.get(), &w, &h);
  last_width_ = static_cast<double>(w) / PANGO_SCALE;
  return static_cast<double>(h) / PANGO_SCALE;
}

void PdfWriter::draw_at(double x, double y, const Rgb& colour) { show(layout_.get(), x, y, colour); }

PdfText PdfWriter::text(const std::string& text, double size, bool bold, double width) {
  PdfText laid(pango_layout_new(pango_layout_get_context(layout_.get())), g_object_unref);
  set_up(laid.get(), text, size, bold, width);
  return laid;
}

double PdfWriter::height(const PdfText& text) {
  int w = 0;
  int h = 0;
  pango_layout_get_size(text.get(), &w, &h);
  return static_cast<double>(h) / PANGO_SCALE;
}

void PdfWriter::draw(const PdfText& text, double x, double y, const Rgb& colour) { show(text.get(), x, y, colour); }

void PdfWriter::chart_scale(double x0, double top, double bottom, double scale, int full, int step) {
  for (int tick = 0; tick <= full; tick += step) {
    const double x = x0 + tick * scale;
    cairo_set_source_rgb(cr(), 0.85, 0.85, 0.85);
    cairo_set_line_width(cr(), 0.5);
    cairo_move_to(cr(), x, top);
    cairo_line_to(cr(), x, bottom);
    cairo_stroke(cr());
    prepare(std::to_string(tick), 7);
    draw_at(x - last_width() / 2, bottom + 1, {0.4, 0.4, 0.4});
  }
}

void PdfWriter::paragraph(const std::string& text, double size, bool bold, double indent, double space_after) {
  const double h = prepare(text, size, bold, kTextWidth - indent);
  need(h);
  begin_tag("P");
  draw_at(kMargin + indent, y_);
  end_tag("P");
  y_ += h + space_after;
}

void PdfWriter::heading(const std::string& text, int level, double size, double space_after) {
  const std::string tag = "H" + std::to_string(std::clamp(level, 1, 3));
  const double h = prepare(text, size, true);
  need(h);
  begin_tag(tag.c_str());
  draw_at(kMargin, y_);
  end_tag(tag.c_str());
  y_ += h + space_after;
}

void PdfWriter::table(const std::vector<Column>& columns, const std::vector<std::string>& heads,
                      const std::vector<std::vector<std::string>>& rows, double size) {
  auto row = [&](const std::vector<std::string>& cells, bool head) {
    const char* cell_tag = head ? "TH" : "TD";
    double h = 0;
    for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c)
      h = std::max(h, prepare(cells[c], size, head, columns[c].width));
    begin_tag("TR");
    for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
      prepare(cells[c], size, head, columns[c].width);
      begin_tag(cell_tag);
      draw_at(kMargin + columns[c].x, y_);
      end_tag(cell_tag);
    }
    end_tag("TR");
    y_ += h + 2;
    return h;
  };
  const double line = prepare("X", size, true) + 2;
  need(2 * line);
  begin_tag("Table");
  row(heads, true);
  for (const std::vector<std::string>& cells : rows) {
    if (!fits(line)) {
      new_page();
      row(heads, true);
    }
    row(cells, false);
  }
  end_tag("Table");
}

void PdfWriter::show(PangoLayout* layout, double x, double y, const Rgb& colour) {
  cairo_set_source_rgb(cr(), colour.r, colour.g, colour.b);
  cairo_move_to(cr(), x, y);
  pango_cairo_show_layout(cr(), layout);
}

void PdfWriter::new_page() {
  draw_footer();
  cairo_show_page(cr());
  y_ = kMargin;
}

void PdfWriter::finish() {
  draw_footer();
  end_tag("Document");
  cairo_surface_finish(surface_.get());
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface_.get())));
  out_ += with_document_language(raw_, info_.language);
}

void PdfWriter::draw_footer() {
  ++page_;
  if (footer_.empty()) return;
  prepare(footer_ + " · página " + std::to_string(page_), 8);
  draw_at(kMargin, kPageHeight - kMargin + 14, {0.4, 0.4, 0.4});
}

void level_legend(PdfWriter& pdf) {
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
}

}  // namespace voctest::counsellor
