#include "reports/pdf_writer.h"

#include <cairo-pdf.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "school/pseudonym.h"

namespace voctest::reports {

using namespace school;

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

bool write_file(std::FILE* file, const void* data, std::size_t length, PdfScratch& scratch) {
  if (std::fwrite(data, 1, length, file) == length) return true;
  scratch.error = errno != 0 ? errno : EIO;
  return false;
}

cairo_status_t write_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto& scratch = *static_cast<PdfScratch*>(closure);
  if (!scratch.file && scratch.memory.size() + length <= PdfScratch::kInMemory) {
    scratch.memory.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }
  if (!scratch.file) {
    scratch.file.reset(std::tmpfile());
    if (!scratch.file) {
      scratch.error = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    if (!write_file(scratch.file.get(), scratch.memory.data(), scratch.memory.size(), scratch))
      return CAIRO_STATUS_WRITE_ERROR;
    std::string().swap(scratch.memory);
  }
  return write_file(scratch.file.get(), data, length, scratch) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

[[noreturn]] void unreadable(const std::string& why) {
  throw std::runtime_error("não foi possível pôr o idioma no PDF: " + why);
}

// Reads of a written PDF at any offset, appended to a string.
class PdfBytes {
 public:
  virtual ~PdfBytes() = default;
  virtual std::uint64_t size() const = 0;
  virtual void append(std::uint64_t at, std::uint64_t length, std::string& to) const = 0;
  std::string read(std::uint64_t at, std::uint64_t length) const {
    std::string s;
    append(at, length, s);
    return s;
  }
};

class StringBytes : public PdfBytes {
 public:
  explicit StringBytes(const std::string& s) : s_(s) {}
  std::uint64_t size() const override { return s_.size(); }
  void append(std::uint64_t at, std::uint64_t length, std::string& to) const override { to.append(s_, at, length); }

 private:
  const std::string& s_;
};

class FileBytes : public PdfBytes {
 public:
  explicit FileBytes(std::FILE* f) : f_(f) {
    if (std::fflush(f_) != 0 || ::fseeko(f_, 0, SEEK_END) != 0) failed();
    const off_t end = ::ftello(f_);
    if (end < 0) failed();
    size_ = static_cast<std::uint64_t>(end);
  }
  std::uint64_t size() const override { return size_; }
  void append(std::uint64_t at, std::uint64_t length, std::string& to) const override {
    if (at > size_ || length > size_ - at || ::fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) failed();
    const std::size_t old = to.size();
    to.resize(old + length);
    if (std::fread(to.data() + old, 1, length, f_) != length) failed();
  }

 private:
  [[noreturn]] static void failed() {
    throw std::runtime_error(std::string("não foi possível ler o PDF temporário: ") + std::strerror(errno));
  }
  std::FILE* f_;
  std::uint64_t size_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

std::size_t skip_space(const std::string& s, std::size_t at) {
  while (at < s.size() && is_space(s[at])) ++at;
  return at;
}

// The unsigned number at `at` (after blanks); `at` goes past it.
std::uint64_t number(const std::string& s, std::size_t& at) {
  at = skip_space(s, at);
  const std::size_t start = at;
  std::uint64_t n = 0;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    if (n > (UINT64_MAX - 9) / 10) unreadable("um número grande demais");
    n = n * 10 + static_cast<std::uint64_t>(s[at] - '0');
  }
  if (at == start) unreadable("falta um número");
  return n;
}

// Where the dictionary opened at `open` ("<<") closes (its ">>"), strings
// and comments passed over; npos when it does not close within `s`.
// `names` gets the names at its top level (keys and values alike).
std::size_t dictionary_end(const std::string& s, std::size_t open, std::vector<std::string>& names) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    const bool pair = i + 1 < s.size() && s[i + 1] == c;
    if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '(') {
      for (int nested = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '(') {
          ++nested;
        } else if (s[i] == ')' && --nested == 0) {
          break;
        }
      }
    } else if (c == '<' && pair) {
      ++depth;
      ++i;
    } else if (c == '<') {
      i = s.find('>', i);
      if (i == std::string::npos) return i;
    } else if (c == '>' && pair) {
      if (--depth == 0) return i;
      ++i;
    } else if (c == '/' && depth == 1) {
      std::size_t end = i + 1;
      while (end < s.size() && !is_space(s[end]) && std::string_view("/<>[]()%{}").find(s[end]) == std::string::npos)
        ++end;
      names.push_back(s.substr(i + 1, end - i - 1));
      i = end - 1;
    }
  }
  return std::string::npos;
}

// A language tag as a PDF string: anything but letters, digits and '-' as an octal escape.
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-') {
      out += c;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                            static_cast<char>('0' + (u & 7))};
      out.append(octal, sizeof octal);
    }
  }
  return out + ")";
}

constexpr std::size_t kXrefEntry = 20;  // "oooooooooo ggggg n" and a two-byte end of line

// The document of `in` appended to `out` with /Lang in its catalogue.
// Everything before the catalogue's closing ">>" is copied as it is; the
// cross-reference table is rewritten for what the entry moved.
void add_language(const PdfBytes& in, const std::string& language, std::string& out) {
  const std::uint64_t size = in.size();
  if (!in.read(0, std::min<std::uint64_t>(size, 5)).starts_with("%PDF-")) unreadable("não começa por %PDF-");
  const std::uint64_t end_at = size - std::min<std::uint64_t>(size, 1024);
  const std::string end = in.read(end_at, size - end_at);
  const std::size_t startxref = end.rfind("startxref");
  if (startxref == std::string::npos) unreadable("falta startxref");
  std::size_t at = startxref + 9;
  const std::uint64_t xref_at = number(end, at);
  if (end.compare(skip_space(end, at), 5, "%%EOF") != 0) unreadable("falta %%EOF");
  const std::uint64_t table_end = end_at + startxref;
  if (xref_at >= table_end) unreadable("startxref fora do arquivo");

  // The table and the trailer: a few bytes per object.
  std::string table = in.read(xref_at, table_end - xref_at);
  if (!table.starts_with("xref")) unreadable("a tabela de referências não é uma tabela xref");
  struct Section {
    std::uint64_t first, count;
    std::size_t at;
  };
  std::vector<Section> sections;
  at = skip_space(table, 4);
  while (table.compare(at, 7, "trailer") != 0) {
    Section section{number(table, at), number(table, at), 0};
    section.at = skip_space(table, at);
    if (section.count > (table.size() - section.at) / kXrefEntry) unreadable("a tabela de referências está cortada");
    sections.push_back(section);
    at = skip_space(table, section.at + section.count * kXrefEntry);
  }
  const std::size_t trailer_at = at;
  std::string trailer = table.substr(trailer_at);
  table.resize(trailer_at);
  std::vector<std::string> trailer_keys;
  const std::size_t trailer_open = trailer.find("<<");
  const std::size_t trailer_close =
      trailer_open == std::string::npos ? trailer_open : dictionary_end(trailer, trailer_open, trailer_keys);
  if (trailer_close == std::string::npos) unreadable("o trailer não se lê");
  auto has = [](const std::vector<std::string>& keys, const char* key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // An incremental update or a stream of references would be a second table to follow.
  if (has(trailer_keys, "Prev") || has(trailer_keys, "XRefStm")) unreadable("o PDF tem mais de uma revisão");
  const std::size_t root = trailer.find("/Root");
  if (root == std::string::npos) unreadable("o trailer não tem /Root");
  at = root + 5;
  const std::uint64_t catalogue = number(trailer, at);
  const std::uint64_t generation = number(trailer, at);

  // Where the catalogue is, from its entry in the table.
  std::uint64_t catalogue_at = 0;
  bool found = false;
  for (const Section& section : sections) {
    if (catalogue < section.first || catalogue - section.first >= section.count) continue;
    const std::size_t entry = section.at + (catalogue - section.first) * kXrefEntry;
    if (table[entry + 17] != 'n') break;
    std::size_t digits = entry;
    catalogue_at = number(table, digits);
    found = true;
  }
  if (!found || catalogue_at >= xref_at) unreadable("o catálogo não está na tabela de referências");
  const std::string object = in.read(catalogue_at, std::min<std::uint64_t>(xref_at - catalogue_at, 1 << 16));
  at = 0;
  if (number(object, at) != catalogue || number(object, at) != generation ||
      object.compare(skip_space(object, at), 3, "obj") != 0)
    unreadable("o catálogo não está onde a tabela diz");
  const std::size_t open = object.find("<<", at);
  std::vector<std::string> keys;
  const std::size_t close = open == std::string::npos ? open : dictionary_end(object, open, keys);
  if (close == std::string::npos) unreadable("o catálogo não se lê");
  if (has(keys, "Lang")) unreadable("o catálogo já tem /Lang");

  const std::uint64_t insert_at = catalogue_at + close;
  const std::string entry = "   /Lang " + pdf_string(language) + "\n";
  const std::size_t start = out.size();
  out.reserve(start + size + entry.size() + 128);
  in.append(0, insert_at, out);
  out += entry;
  in.append(insert_at, xref_at - insert_at, out);
  // The objects after the entry begin that much later.
  for (const Section& section : sections) {
    for (std::uint64_t k = 0; k < section.count; ++k) {
      const std::size_t e = section.at + k * kXrefEntry;
      std::size_t digits = e;
      const std::uint64_t offset = number(table, digits);
      if (table[e + 17] != 'n' || offset < insert_at) continue;
      const std::string moved = std::to_string(offset + entry.size());
      if (moved.size() > 10) unreadable("o PDF é grande demais");
      table.replace(e, 10, std::string(10 - moved.size(), '0') + moved);
    }
  }
  out += table;
  if (!has(trailer_keys, "ID")) {
    // Made from the bytes, as a time-based one would make the same report differ.
    const std::string hash = sha256_hex(std::string_view(out).substr(start)).substr(0, 32);
    trailer.insert(trailer_close, "   /ID [<" + hash + "> <" + hash + ">]\n");
  }
  out += trailer;
  out += "startxref\n" + std::to_string(xref_at + entry.size()) + "\n%%EOF\n";
}

}  // namespace

const Rgb& level_colour(int level) { return kLevelColours[static_cast<std::size_t>(std::clamp(level, 1, 4) - 1)]; }

PdfWriter::PdfWriter(std::string& out, const PdfInfo& info)
    : out_(out),
      info_(info),
      surface_(cairo_pdf_surface_create_for_stream(write_bytes, &raw_, kPageWidth, kPageHeight), cairo_surface_destroy),
      cr_(cairo_create(surface_.get()), cairo_destroy),
      layout_(pango_cairo_create_layout(cr_.get()), g_object_unref) {
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "tarvelin-relatorio");
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, info_.title.c_str());
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_AUTHOR, info_.author.c_str());
  begin_tag("Document");
}

std::string with_document_language(const std::string& pdf, const std::string& language) {
  std::string out;
  add_language(StringBytes(pdf), language, out);
  return out;
}

void append_with_document_language(std::FILE* pdf, const std::string& language, std::string& out) {
  add_language(FileBytes(pdf), language, out);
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
  if (raw_.error != 0)
    throw std::runtime_error(std::string("não foi possível gravar o PDF temporário: ") + std::strerror(raw_.error));
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface_.get())));
  // What cairo kept of a long document (its structure tree above all) goes
  // back to the system before the bytes are read back, not on top of them.
  layout_.reset();
  cr_.reset();
  surface_.reset();
  ::malloc_trim(0);
  if (raw_.file) {
    append_with_document_language(raw_.file.get(), info_.language, out_);
  } else {
    add_language(StringBytes(raw_.memory), info_.language, out_);
  }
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

void level_bars(PdfWriter& pdf, const std::vector<LevelBar>& bars, int full, int step, double figure_width) {
  constexpr double kRow = 17;
  constexpr double kLabelWidth = 150;
  const double scale = (kTextWidth - kLabelWidth - figure_width) / full;
  // A label of two lines or more makes its row taller.
  std::vector<double> rows;
  double height = 0;
  for (const LevelBar& bar : bars) {
    rows.push_back(std::max(kRow, pdf.prepare(bar.label, 9, false, kLabelWidth - 6) + 4));
    height += rows.back();
  }
  pdf.need(height + 56);
  const double y0 = pdf.y();
  const double bottom = y0 + height;
  pdf.chart_scale(kMargin + kLabelWidth, y0, bottom, scale, full, step);
  double y = y0;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const LevelBar& bar = bars[k];
    const double row = rows[k];
    const double h = pdf.prepare(bar.label, 9, false, kLabelWidth - 6);
    pdf.draw_at(kMargin, y + (row - h) / 2 - 1);
    const Rgb& c = level_colour(bar.level);
    cairo_set_source_rgb(pdf.cr(), c.r, c.g, c.b);
    const double length = std::max(0.5, bar.value * scale);
    cairo_rectangle(pdf.cr(), kMargin + kLabelWidth, y + (row - kRow) / 2 + 2, length, kRow - 5);
    cairo_fill(pdf.cr());
    const double vh = pdf.prepare(bar.figure, 9, false, figure_width);
    pdf.draw_at(kMargin + kLabelWidth + length + 4, y + (row - vh) / 2 - 1);
    y += row;
  }
  pdf.set_y(bottom + 16);
  level_legend(pdf);
  pdf.skip(20);
}

}  // namespace voctest::reports
