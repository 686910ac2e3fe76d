#include "network/view_export.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "reports/visible_text.h"

namespace voctest::network {
namespace {

std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// A text that a spreadsheet would take for a formula is kept as text.
std::string sheet_text(const std::string& s) {
  return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@') ? "'" + s : s;
}

std::size_t column_of(const ViewTable& t, const std::string& name) {
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i] == name) return i;
  return t.columns.size();
}

}  // namespace

std::string table_csv(const ViewTable& table) {
  std::string out;
  for (std::size_t i = 0; i < table.columns.size(); ++i) out += (i ? "," : "") + csv_field(table.columns[i]);
  out += "\r\n";
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + csv_field(sheet_text(row[i].text));
    out += "\r\n";
  }
  return out;
}

std::string view_xlsx(const View& view) {
  char pattern[] = "/tmp/tarvelin-rede-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("sem diretório temporário para a planilha");
  const std::filesystem::path dir = pattern, file = dir / "visao.xlsx";
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  lxw_workbook_options options{};
  options.tmpdir = pattern;
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
  if (!wb) throw std::runtime_error("não foi possível criar a planilha");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  lxw_format* percent = workbook_add_format(wb);
  format_set_num_format(percent, "0.0%");
  {
    lxw_worksheet* info = workbook_add_worksheet(wb, "Visão");
    worksheet_write_string(info, 0, 0, view.title.c_str(), bold);
    if (!view.above_title.empty())
      worksheet_write_string(info, 1, 0, ("Comparada com " + view.above_title).c_str(), nullptr);
  }
  for (const ViewTable& t : view.tables) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, t.id.c_str());
    worksheet_write_string(ws, 0, 0, t.caption.c_str(), bold);
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      worksheet_write_string(ws, 1, static_cast<lxw_col_t>(i), t.columns[i].c_str(), bold);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const auto row = static_cast<lxw_row_t>(r + 2);
      for (std::size_t i = 0; i < t.rows[r].size(); ++i) {
        const Cell& c = t.rows[r][i];
        const auto col = static_cast<lxw_col_t>(i);
        if (c.number)
          worksheet_write_number(ws, row, col, static_cast<double>(*c.number), nullptr);
        else if (c.share)
          worksheet_write_number(ws, row, col, *c.share, percent);
        else
          worksheet_write_string(ws, row, col, c.text.c_str(), nullptr);
      }
    }
    worksheet_freeze_panes(ws, 2, 1);
    worksheet_set_column(ws, 0, 0, 40, nullptr);
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("não foi possível gravar a planilha");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("a planilha saiu vazia");
  return bytes;
}

std::string table_svg(const ViewTable& table) {
  const std::size_t mine = column_of(table, "Parte do grupo") < table.columns.size()
                               ? column_of(table, "Parte do grupo")
                               : column_of(table, "Parte");
  if (mine >= table.columns.size() || table.rows.empty()) return "";
  const std::size_t above = column_of(table, "Parte no grupo acima");
  const bool two = above < table.columns.size();
  const int label_w = 260, bar_w = 300, bar_h = 14, gap = 10;
  const int row_h = (two ? 2 : 1) * (bar_h + 2) + gap;
  const int height = 40 + static_cast<int>(table.rows.size()) * row_h;
  const int width = label_w + bar_w + 110;
  const std::string id = "grafico-" + table.id;
  std::string out = "<figure><svg role=\"img\" aria-labelledby=\"" + id + "-t\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" + id + "-t\">" +
                    reports::html_escape(table.caption) +
                    (two ? ": o grupo em barras cheias, o grupo acima em barras listradas" : "") +
                    "</title><defs><pattern id=\"" + id +
                    "-l\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
                    "<rect width=\"6\" height=\"6\" fill=\"#fff\"/><rect width=\"2\" height=\"6\" fill=\"#000\"/>"
                    "</pattern></defs>";
  // The legend, in words beside a sample of each bar.
  out +=
      "<rect x=\"0\" y=\"4\" width=\"14\" height=\"14\" fill=\"#000\"/><text x=\"20\" y=\"16\" font-size=\"13\">"
      "o grupo</text>";
  if (two)
    out += "<rect x=\"100\" y=\"4\" width=\"14\" height=\"14\" fill=\"url(#" + id +
           "-l)\" stroke=\"#000\"/><text x=\"120\" y=\"16\" font-size=\"13\">o grupo acima</text>";
  int y = 36;
  for (const auto& row : table.rows) {
    out += "<text x=\"0\" y=\"" + std::to_string(y + bar_h - 2) + "\" font-size=\"13\">" +
           reports::html_escape(row[0].text.substr(0, 40)) + "</text>";
    auto bar = [&](const Cell& c, bool striped, int at) {
      const std::string said = c.share ? c.text : "não mostrado";
      const int w = c.share ? static_cast<int>(std::lround(*c.share * bar_w)) : 0;
      if (w > 0)
        out += "<rect x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(at) + "\" width=\"" +
               std::to_string(w) + "\" height=\"" + std::to_string(bar_h) + "\" fill=\"" +
               (striped ? "url(#" + id + "-l)\" stroke=\"#000" : std::string("#000")) + "\"/>";
      out += "<text x=\"" + std::to_string(label_w + w + 6) + "\" y=\"" + std::to_string(at + bar_h - 2) +
             "\" font-size=\"12\">" + reports::html_escape(said) + "</text>";
    };
    bar(row[mine], false, y);
    if (two) bar(row[above], true, y + bar_h + 2);
    y += row_h;
  }
  return out + "</svg></figure>\n";
}

}  // namespace voctest::network
