#include "lab/web/codes_sheet.h"

#include <cairo.h>

#include <map>
#include <set>

#include "lab/codes.h"
#include "reports/pdf_writer.h"
#include "reports/visible_text.h"
#include "school/outputs_log.h"
#include "school/pseudonym.h"
#include "school/roster.h"
#include "school/spreadsheet_text.h"

namespace voctest::lab {

using namespace school;
using namespace reports;

namespace {

constexpr int kColumns = 2;
constexpr int kRows = 5;
constexpr double kSlipWidth = kTextWidth / kColumns;
constexpr double kSlipHeight = (kPageHeight - 2 * kMargin) / kRows;
constexpr double kPadding = 14;

void cutting_lines(cairo_t* cr) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_set_line_width(cr, 0.6);
  const double dash[] = {4, 3};
  cairo_set_dash(cr, dash, 2, 0);
  for (int c = 0; c <= kColumns; ++c) {
    cairo_move_to(cr, kMargin + c * kSlipWidth, kMargin);
    cairo_line_to(cr, kMargin + c * kSlipWidth, kPageHeight - kMargin);
  }
  for (int r = 0; r <= kRows; ++r) {
    cairo_move_to(cr, kMargin, kMargin + r * kSlipHeight);
    cairo_line_to(cr, kPageWidth - kMargin, kMargin + r * kSlipHeight);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void slip(PdfWriter& pdf, const CodeSlip& s, const std::string& address, double x, double y) {
  const double width = kSlipWidth - 2 * kPadding;
  double at = y + kPadding;
  auto line = [&](const std::string& text, double size, bool bold, const Rgb& colour = {0, 0, 0}) {
    PdfText t = pdf.text(text, size, bold, width);
    pdf.begin_tag("P");  // each line of a slip is a paragraph for a screen reader
    pdf.draw(t, x + kPadding, at, colour);
    pdf.end_tag("P");
    at += PdfWriter::height(t) + 3;
  };
  line("Teste vocacional", 9, false, {0.35, 0.35, 0.35});
  line(visible_text(s.name.empty() ? s.archive : s.name), 12, true);
  if (!s.group.empty()) line("Turma: " + visible_text(s.group), 10, false);
  at += 2;
  line("Seu código: " + printed_code(s.code), 15, true);
  at += 2;
  line("Abra no navegador:", 9, false);
  line(address, 11, true, {0.12, 0.37, 0.66});
  line("Guarde este papel: o mesmo código continua o teste se a conexão cair.", 8, false, {0.35, 0.35, 0.35});
}

}  // namespace

std::string printed_code(const std::string& code) {
  if (code.size() != 8) return code;
  return code.substr(0, 4) + " " + code.substr(4);
}

std::string codes_csv(const std::vector<CodeSlip>& slips) {
  std::string out = "arquivo;nome;turma;codigo\r\n";
  for (const CodeSlip& s : slips) {
    append_csv_field(out, s.archive, ';');
    out += ';';
    append_csv_field(out, s.name, ';');
    out += ';';
    append_csv_field(out, s.group, ';');
    out += ';';
    append_csv_field(out, s.code, ';');
    out += "\r\n";
  }
  return out;
}

std::string codes_pdf(const std::vector<CodeSlip>& slips, const std::string& address) {
  std::string out;
  PdfWriter pdf(out, PdfInfo{"Códigos do teste vocacional", "tarvelin-sala", "pt-BR"});
  pdf.set_footer("Códigos do teste vocacional: recorte nas linhas e entregue um a cada aluno");
  constexpr std::size_t kPerPage = kColumns * kRows;
  for (std::size_t i = 0; i < slips.size(); ++i) {
    const std::size_t place = i % kPerPage;
    if (place == 0) {
      if (i > 0) pdf.new_page();
      cutting_lines(pdf.cr());
    }
    const double x = kMargin + static_cast<double>(place % kColumns) * kSlipWidth;
    const std::size_t row = place / kColumns;
    const double y = kMargin + static_cast<double>(row) * kSlipHeight;
    slip(pdf, slips[i], address, x, y);
  }
  if (slips.empty()) pdf.paragraph("Nenhum código novo nesta vez.", 12);
  pdf.finish();
  return out;
}

std::vector<CodeSlip> make_class_codes(lab::CodeBook& book, const Roster& roster, const std::string& group,
                                       const std::vector<std::string>& renew) {
  std::vector<std::string> students;
  std::map<std::string, const RosterRow*> row_of;
  const std::set<std::string> wanted(renew.begin(), renew.end());
  for (const RosterRow& row : roster.rows) {
    if (!group_matches(row.group(), group)) continue;
    const std::string key = archive_key(row.archive());
    if (key.empty() || row_of.count(key)) continue;
    if (!renew.empty() && !wanted.count(key)) continue;
    row_of[key] = &row;
    students.push_back(key);
  }
  const std::vector<lab::CodeBook::Made> made = renew.empty() ? book.make_missing(students) : book.renew(students);
  std::vector<CodeSlip> slips;
  for (const lab::CodeBook::Made& m : made) {
    const RosterRow& row = *row_of.at(m.student);
    slips.push_back({std::string(row.archive()), std::string(row.name()), std::string(row.group()), m.code});
  }
  return slips;
}

void log_codes_sheet(const std::filesystem::path& class_dir, const Roster& roster, const std::vector<CodeSlip>& slips,
                     const std::filesystem::path& file, const std::string& bytes, const std::string& made_by) {
  std::vector<std::string> students;
  for (const CodeSlip& s : slips) {
    const RosterRow* row = find_row(roster, s.archive);
    students.push_back(row ? student_key(*row) : student_key("", s.archive));
  }
  log_output(class_dir, file, sha256_hex(bytes), made_by, students);
}

}  // namespace voctest::lab
