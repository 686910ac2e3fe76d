#pragma once

// What the tool's PDFs share: A4 pages with margins, text in DejaVu Sans
// laid out top to bottom over as many pages as it takes, a footer with the
// page's number, and the colours of the education levels.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace voctest::reports {

// A4 in points, with margins.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 50;
constexpr double kTextWidth = kPageWidth - 2 * kMargin;

struct Rgb {
  double r, g, b;
};

// The hues of the levels on the results screen (yellow, light blue, black,
// light cyan), dark enough to print.
constexpr std::array<Rgb, 4> kLevelColours{
    {{0.85, 0.65, 0.05}, {0.20, 0.42, 0.85}, {0.25, 0.25, 0.25}, {0.10, 0.62, 0.62}}};
constexpr std::array<const char*, 4> kLevelNames{"Superior (Sup)", "Secundário (Sec)", "Primário (Pri)", "Geral (Ger)"};

// The colour of level 1..4 (Sup..Ger); anything else takes the nearest.
const Rgb& level_colour(int level);

// A text laid out once, to be measured and then drawn (a table's cells).
using PdfText = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// What the document says of itself: its title and author in the
// document's information, its language for a screen reader.
struct PdfInfo {
  std::string title;
  std::string author = "tarvelin-relatorio";
  std::string language = "pt-BR";
};

// The PDF's bytes with the catalogue's /Lang set and, when the trailer has
// none, an /ID made from the bytes (the same for the same file). Only the
// catalogue's dictionary, the cross-reference offsets after it and the
// trailer change: the file is read in pieces and never parsed whole. Throws
// when the bytes are not a PDF of one revision with a cross-reference table,
// as cairo writes them.
std::string with_document_language(const std::string& pdf, const std::string& language);
// The same of the PDF in `pdf`, appended to `out`.
void append_with_document_language(std::FILE* pdf, const std::string& language, std::string& out);

// What cairo writes, before the language is set: in memory while short,
// then in a file without a name, so that a long document is not held twice
// in memory and nothing of it stays behind when the process ends.
struct PdfScratch {
  static constexpr std::size_t kInMemory = std::size_t{4} << 20;
  std::string memory;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file{nullptr, std::fclose};
  int error = 0;  // the errno of a write that failed
};

// The document is tagged: a structure tree (Document, headings, paragraphs,
// tables) that a screen reader follows. Text drawn outside paragraph() and
// heading() is tagged by the caller with begin_tag()/end_tag() (a table's
// cells), or is drawing only (a chart's bars and scale, which a table of
// the same figures follows).
class PdfWriter {
 public:
  // The document's bytes are appended to `out` at finish().
  PdfWriter(std::string& out, const PdfInfo& info);

  cairo_t* cr() { return cr_.get(); }
  double y() const { return y_; }

  // Sets the text and font of the layout and returns its height in points.
  double prepare(const std::string& text, double size, bool bold = false, double width = kTextWidth);
  double last_width() const { return last_width_; }

  // The same text and font in a layout of its own, its height, and drawing it at (x, y).
  PdfText text(const std::string& text, double size, bool bold = false, double width = kTextWidth);
  static double height(const PdfText& text);
  void draw(const PdfText& text, double x, double y, const Rgb& colour = {0, 0, 0});

  // Draws what prepare() set at (x, y) in the given colour.
  void draw_at(double x, double y, const Rgb& colour = {0, 0, 0});

  // A paragraph at the cursor, on a new page when it does not fit.
  void paragraph(const std::string& text, double size, bool bold = false, double indent = 0, double space_after = 3);
  // A heading of level 1..3 (bold), tagged as such.
  void heading(const std::string& text, int level, double size, double space_after = 6);

  // A structure element around what is drawn in between ("Table", "TR", "TH", "TD", "L", "LI").
  void begin_tag(const char* name) { cairo_tag_begin(cr(), name, ""); }
  void end_tag(const char* name) { cairo_tag_end(cr(), name); }

  // A small table at the cursor, its head repeated on a new page: the
  // columns' x from the margin and width, a tagged row per entry.
  struct Column {
    double x;
    double width;
  };
  void table(const std::vector<Column>& columns, const std::vector<std::string>& heads,
             const std::vector<std::vector<std::string>>& rows, double size);

  // The scale of a bar chart: a light line from `top` to `bottom` at every
  // `step` from 0 to `full`, `scale` points apart per unit from `x0`, each
  // labelled under the chart.
  void chart_scale(double x0, double top, double bottom, double scale, int full, int step);

  // Whether `height` more fits on this page below the cursor.
  bool fits(double height) const { return y_ + height <= kPageHeight - kMargin; }
  void need(double height) {
    if (!fits(height)) new_page();
  }
  void skip(double height) { y_ += height; }
  void set_y(double y) { y_ = y; }

  void new_page();

  // The text at the foot of every page, followed by its number.
  void set_footer(std::string footer) { footer_ = std::move(footer); }

  // Ends the document, after which nothing more is drawn; throws when cairo
  // could not write it.
  void finish();

 private:
  void show(PangoLayout* layout, double x, double y, const Rgb& colour);
  void draw_footer();

  std::string& out_;
  PdfScratch raw_;
  PdfInfo info_;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout_;
  double y_ = kMargin;
  double last_width_ = 0;
  std::string footer_;
  int page_ = 0;
};

// The legend of the four levels in a row at the cursor, which stays where it is.
void level_legend(PdfWriter& pdf);

// One bar of a chart by education level: its label on the left, its length
// in the chart's units, the figure written at its end.
struct LevelBar {
  std::string label;
  double value = 0;
  std::string figure;
  int level = 1;
};

// Horizontal bars at the cursor, coloured by level, from 0 to `full` with a
// light line at every `step`, `figure_width` points left for the figures,
// and the legend below; the cursor ends under the legend.
void level_bars(PdfWriter& pdf, const std::vector<LevelBar>& bars, int full, int step, double figure_width);

}  // namespace voctest::reports
