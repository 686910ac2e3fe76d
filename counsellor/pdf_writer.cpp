#include "counsellor/pdf_writer.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <stdexcept>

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

PdfWriter::PdfWriter(std::string& out)
    : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &out, kPageWidth, kPageHeight), cairo_surface_destroy),
      cr_(cairo_create(surface_.get()), cairo_destroy),
      layout_(pango_cairo_create_layout(cr_.get()), g_object_unref) {
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "tarvelin-relatorio");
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
  draw_at(kMargin + indent, y_);
  y_ += h + space_after;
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
  cairo_surface_finish(surface_.get());
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface_.get())));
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
