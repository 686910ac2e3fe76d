#include "reports/xlsx_export.h"

#include <algorithm>
#include <optional>

#include <unistd.h>
#include <unzip.h>
#include <xlsxwriter.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "base/files.h"
#include "reports/export.h"
#include "reports/text_report.h"
#include "school/output_file.h"

namespace voctest::reports {

using namespace school;

using namespace base;

namespace fs = std::filesystem;

namespace {

// The value of a text made of digits alone (at most nine: no spreadsheet
// rounding); nothing for any other text.
std::optional<double> whole_number(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stod(text);
}

constexpr int kBest = 3;

lxw_datetime datetime_of(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 0};
}

std::string sex_text(int sex) { return sex == 1 ? "M" : sex == 2 ? "F" : ""; }

// The length of UTF-8 text as a spreadsheet counts it, in UTF-16 units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// At most kCellCharacters: the start of the text and the mark, cut
// between characters.
std::string cut_to_cell(std::string_view text) {
  constexpr std::string_view kMark = "…";
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto b = static_cast<unsigned char>(text[end]);
    const std::size_t width = b >= 0xF0 ? 2 : 1;
    if (units + width > kCellCharacters - 1) break;
    units += width;
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end)) + std::string(kMark);
}

// Every write of the workbook, its first failure kept: a cell the library
// did not take would leave the workbook short in silence.
struct Sheets {
  lxw_error failed = LXW_NO_ERROR;
  const std::function<void(const std::string&)>& note;
  std::set<std::pair<std::string, std::string>> said;  // (archive, column) of the texts cut

  void check(lxw_error e) {
    if (failed == LXW_NO_ERROR) failed = e;
  }
  // A string cell is never read as a formula, so a name beginning with "="
  // stays a name without the apostrophe a CSV needs. A text longer than a
  // cell holds is cut, and said.
  void text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& value, const char* column,
            const std::string& file_name) {
    if (value.empty()) return;
    const std::size_t length = utf16_length(value);
    if (length <= kCellCharacters) return check(worksheet_write_string(ws, row, col, value.c_str(), nullptr));
    if (note && said.emplace(file_name, column).second)
      note(file_name + ": " + column + " com " + std::to_string(length) + " caracteres, cortado em " +
           std::to_string(kCellCharacters) + " (o máximo de uma célula), com … no fim");
    check(worksheet_write_string(ws, row, col, cut_to_cell(value).c_str(), nullptr));
  }
  void number(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, double value, lxw_format* format = nullptr) {
    check(worksheet_write_number(ws, row, col, value, format));
  }
  void header(lxw_worksheet* ws, const std::vector<std::pair<const char*, double>>& columns, lxw_format* bold) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].first, bold));
      check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), columns[c].second, nullptr));
    }
    worksheet_freeze_panes(ws, 1, 0);
  }
};

// Reads the workbook back and says what is missing from it. The library
// writes the sheets through scratch files of its own whose failed writes
// (a full disk, a file-size limit) it does not report: a cut sheet still
// makes a zip. Each part must pass its checksum and end where its root
// element ends, and each sheet must hold every row written into it.
std::optional<std::string> missing_from(const fs::path& workbook, const std::map<std::string, std::size_t>& rows) {
  const std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(workbook.c_str()), unzClose);
  if (!zip) return "a planilha não é um zip completo";
  std::map<std::string, std::size_t> found;
  std::array<char, 1 << 16> buf;
  for (int at = unzGoToFirstFile(zip.get()); at == UNZ_OK; at = unzGoToNextFile(zip.get())) {
    char name_buf[256];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, name_buf, sizeof name_buf, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip.get()) != UNZ_OK)
      return "a planilha tem uma parte ilegível";
    const std::string name = name_buf;
    std::string head;  // the start, up to the root element's name
    std::string tail;  // the last bytes
    std::size_t row_ends = 0;
    std::string carry;  // the end of the previous piece, for a "</row>" across two
    int got = 0;
    while ((got = unzReadCurrentFile(zip.get(), buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
      const std::string_view piece(buf.data(), static_cast<std::size_t>(got));
      if (head.size() < 512) head.append(piece.substr(0, 512 - head.size()));
      std::string seam = carry + std::string(piece.substr(0, std::min<std::size_t>(piece.size(), 5)));
      for (std::size_t p = seam.find("</row>"); p != std::string::npos; p = seam.find("</row>", p + 1)) ++row_ends;
      for (std::size_t p = piece.find("</row>"); p != std::string_view::npos; p = piece.find("</row>", p + 1))
        ++row_ends;
      carry = std::string(piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 5)));
      tail = (tail + std::string(piece.substr(piece.size() - std::min<std::size_t>(piece.size(), 128))));
      if (tail.size() > 128) tail.erase(0, tail.size() - 128);
    }
    if (got < 0 || unzCloseCurrentFile(zip.get()) != UNZ_OK) return "a parte " + name + " da planilha está danificada";
    const bool xml = name.ends_with(".xml") || name.ends_with(".rels");
    if (xml) {
      // The root element: the first tag that is no declaration or comment.
      std::size_t root = head.find('<');
      while (root != std::string::npos && root + 1 < head.size() && (head[root + 1] == '?' || head[root + 1] == '!'))
        root = head.find('<', root + 1);
      const std::size_t root_end = root == std::string::npos ? root : head.find_first_of(" \t\r\n/>", root + 1);
      while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
      if (root_end == std::string::npos || !tail.ends_with("</" + head.substr(root + 1, root_end - root - 1) + ">"))
        return "a parte " + name + " da planilha ficou cortada";
    }
    found[name] = row_ends;
  }
  for (const auto& [sheet, count] : rows) {
    const auto it = found.find(sheet);
    if (it == found.end()) return "falta a parte " + sheet + " da planilha";
    if (it->second != count)
      return "a parte " + sheet + " da planilha tem " + std::to_string(it->second) + " de " + std::to_string(count) +
             " linhas";
  }
  return std::nullopt;
}

// The formats the sheets use, added once to the workbook.
struct Formats {
  lxw_format* bold = nullptr;
  lxw_format* date = nullptr;
  lxw_format* percent = nullptr;
};

Formats add_formats(lxw_workbook* wb) {
  Formats f;
  f.bold = workbook_add_format(wb);
  format_set_bold(f.bold);
  f.date = workbook_add_format(wb);
  format_set_num_format(f.date, "dd/mm/yyyy hh:mm");
  f.percent = workbook_add_format(wb);
  format_set_num_format(f.percent, "0.00");
  // Part of every workbook's styles since the first: kept so that the bytes stay as they were.
  format_set_text_wrap(workbook_add_format(wb));
  return f;
}

// How the rows name a student: pseudonymised, the name's column holds the
// pseudonym and the file's name is not written.
struct Naming {
  bool pseudonymised = false;
  const char* who() const { return pseudonymised ? "pseudônimo" : "nome"; }
  const char* file_column() const { return pseudonymised ? "" : "arquivo"; }
  const std::string& file_name(const std::string& name) const { return pseudonymised ? nothing() : name; }
  const std::string& name(const ArchiveReport& r) const { return pseudonymised ? r.pseudonym : r.full_name; }
  static const std::string& nothing() {
    static const std::string kNothing;
    return kNothing;
  }
};

void add_test_headers(Sheets& out, lxw_worksheet* tests, lxw_worksheet* ranked, const Naming& naming,
                      lxw_format* bold) {
  out.header(tests,
             {{naming.file_column(), 14},
              {naming.who(), 30},
              {"turma", 8},
              {"ano", 7},
              {"data", 16},
              {"sexo", 6},
              {"escolaridade", 12},
              {"grau de estudo", 14},
              {"modo", 12},
              {"1ª profissão", 24},
              {"1ª sucesso %", 12},
              {"2ª profissão", 24},
              {"2ª sucesso %", 12},
              {"3ª profissão", 24},
              {"3ª sucesso %", 12},
              {"avaliação", 80},
              {"sinais", 24}},
             bold);
  out.header(ranked,
             {{naming.file_column(), 14},
              {naming.who(), 30},
              {"turma", 8},
              {"posição", 8},
              {"índice", 8},
              {"profissão", 24},
              {"nome da profissão", 40},
              {"pontos", 10},
              {"sucesso %", 10},
              {"nível", 7}},
             bold);
}

void add_history_header(Sheets& out, lxw_worksheet* changes, const Naming& naming, lxw_format* bold) {
  out.header(changes,
             {{naming.file_column(), 14},
              {naming.who(), 30},
              {"ano", 10},
              {naming.pseudonymised ? "" : "teste anterior", 14},
              {"ano anterior", 12},
              {"das dez, continuam", 16},
              {"correlação das respostas", 20},
              {"respostas que mudaram 5+", 20},
              {"questões (antes → agora)", 60}},
             bold);
}

// One test's row of "Testes".
void add_test_row(Sheets& out, lxw_worksheet* tests, lxw_row_t row, const ArchiveReport& r, const Naming& naming,
                  const Formats& formats) {
  const std::string& f = r.file_name;
  out.text(tests, row, 0, naming.file_name(r.file_name), "arquivo", f);
  out.text(tests, row, 1, naming.name(r), "nome", f);
  out.text(tests, row, 2, r.group, "turma", f);
  // A year such as "2026" or "9" is a number to a spreadsheet; "2026/2027" stays text.
  if (const std::optional<double> year = whole_number(r.year)) {
    out.number(tests, row, 3, *year);
  } else {
    out.text(tests, row, 3, r.year, "ano", f);
  }
  if (naming.pseudonymised) {
    out.number(tests, row, 4, std::stod(year_text(r.date)));
  } else {
    lxw_datetime when = datetime_of(r.date);
    out.check(worksheet_write_datetime(tests, row, 4, &when, formats.date));
  }
  out.text(tests, row, 5, sex_text(r.sex), "sexo", f);
  out.number(tests, row, 6, r.school_level);
  out.number(tests, row, 7, r.study_grade);
  out.text(tests, row, 8, mode_text(r.mode), "modo", f);
  const int best = std::min(kBest, static_cast<int>(r.ranked.size()));
  for (int k = 0; k < best; ++k) {
    const RankedProfession& p = r.ranked[k];
    out.text(tests, row, static_cast<lxw_col_t>(9 + 2 * k), profession_label(p), "profissão", f);
    out.number(tests, row, static_cast<lxw_col_t>(10 + 2 * k), std::stod(percent_text(p.percent)), formats.percent);
  }
  out.text(tests, row, 15, assessment_paragraph(r.assessment), "avaliação", f);
  out.text(tests, row, 16, sign_codes(r), "sinais", f);
}

// A test's rows of "Profissões", one per listed profession, after `row`;
// returns the last row written.
lxw_row_t add_ranked_rows(Sheets& out, lxw_worksheet* ranked, lxw_row_t row, const ArchiveReport& r,
                          const Naming& naming, const Formats& formats) {
  const std::string& f = r.file_name;
  for (const RankedProfession& p : r.ranked) {
    ++row;
    out.text(ranked, row, 0, naming.file_name(r.file_name), "arquivo", f);
    out.text(ranked, row, 1, naming.name(r), "nome", f);
    out.text(ranked, row, 2, r.group, "turma", f);
    out.number(ranked, row, 3, p.rank);
    out.number(ranked, row, 4, p.index);
    out.text(ranked, row, 5, profession_label(p), "profissão", f);
    out.text(ranked, row, 6, profession_name(p), "nome da profissão", f);
    out.number(ranked, row, 7, static_cast<double>(static_cast<long long>(p.score)));
    out.number(ranked, row, 8, std::stod(percent_text(p.percent)), formats.percent);
    out.text(ranked, row, 9, p.level_text, "nível", f);
  }
  return row;
}

// A test's row of "Histórico": what changed since the student's previous sitting.
void add_history_row(Sheets& out, lxw_worksheet* changes, lxw_row_t row, const ArchiveReport& r, const TestHistory& h,
                     const Naming& naming, const Formats& formats) {
  const SittingChange& c = *h.change;
  const std::string& f = r.file_name;
  out.text(changes, row, 0, naming.file_name(r.file_name), "arquivo", f);
  out.text(changes, row, 1, naming.name(r), "nome", f);
  for (const TestHistory::Sitting& s : h.sittings) {
    if (s.file_name == r.file_name) out.text(changes, row, 2, s.year, "ano", f);
  }
  out.text(changes, row, 3, naming.file_name(h.previous->file_name), "teste anterior", f);
  out.text(changes, row, 4, h.previous->year, "ano anterior", f);
  out.number(changes, row, 5, c.stayed_in_ten);
  if (c.correlation) out.number(changes, row, 6, *c.correlation, formats.percent);
  out.number(changes, row, 7, static_cast<double>(c.moved.size()));
  std::string moved;
  for (const MovedAnswer& m : c.moved)
    moved += (moved.empty() ? "" : "; ") + std::to_string(m.question) + ": " + std::to_string(m.before) + " → " +
             std::to_string(m.after);
  out.text(changes, row, 8, moved, "questões", f);
}

// The rows written in each sheet, below its header.
struct RowCounts {
  lxw_row_t tests = 0;
  lxw_row_t ranked = 0;
  lxw_row_t history = 0;
};

// Fills the three sheets of a new workbook.
std::optional<std::string> fill_workbook(lxw_workbook* wb, Sheets& out, const std::vector<ArchiveReport>& reports,
                                         const std::vector<std::optional<TestHistory>>& history, const Naming& naming,
                                         RowCounts& rows) {
  const Formats formats = add_formats(wb);
  lxw_worksheet* tests = workbook_add_worksheet(wb, "Testes");
  lxw_worksheet* ranked = workbook_add_worksheet(wb, "Profissões");
  lxw_worksheet* changes = workbook_add_worksheet(wb, "Histórico");
  if (!tests || !ranked || !changes) return "a biblioteca de planilhas não criou as folhas";
  add_test_headers(out, tests, ranked, naming, formats.bold);
  for (const ArchiveReport& r : reports) {
    if (r.damage) continue;
    if (out.failed != LXW_NO_ERROR) break;
    add_test_row(out, tests, ++rows.tests, r, naming, formats);
    rows.ranked = add_ranked_rows(out, ranked, rows.ranked, r, naming, formats);
  }
  add_history_header(out, changes, naming, formats.bold);
  for (std::size_t k = 0; k < history.size() && k < reports.size(); ++k) {
    const ArchiveReport& r = reports[k];
    if (r.damage || !history[k] || !history[k]->previous || !history[k]->change) continue;
    add_history_row(out, changes, ++rows.history, r, *history[k], naming, formats);
  }
  out.check(worksheet_autofilter(changes, 0, 0, rows.history, 8));
  out.check(worksheet_autofilter(tests, 0, 0, rows.tests, 16));
  out.check(worksheet_autofilter(ranked, 0, 0, rows.ranked, 9));
  return std::nullopt;
}

// The finished workbook's bytes, once it has been read back whole.
std::optional<std::string> checked_bytes(const std::string& temp, const RowCounts& rows, std::string& bytes) {
  const auto missing = missing_from(temp, {{"xl/worksheets/sheet1.xml", std::size_t{rows.tests} + 1},
                                           {"xl/worksheets/sheet2.xml", std::size_t{rows.ranked} + 1},
                                           {"xl/worksheets/sheet3.xml", std::size_t{rows.history} + 1}});
  if (missing) return *missing + " (disco cheio ou limite de tamanho de arquivo?)";
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(temp, size_error);
  bytes.assign(size_error ? 0 : size, '\0');
  std::ifstream in(temp, std::ios::binary);
  if (size_error || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return "o arquivo temporário não foi lido de volta";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_xlsx(const fs::path& file, const std::vector<ArchiveReport>& reports,
                                      const std::function<void(const std::string&)>& note, bool pseudonymised,
                                      const std::vector<std::optional<TestHistory>>& history) {
  const std::string cannot = "não foi possível gravar " + file.string() + ": ";
  // The library writes a workbook only to a file of its own naming, and
  // scratch files of its own: all of them go into a private directory
  // beside the output, which a termination signal removes and which the
  // next workbook written there removes after kill -9. The workbook then
  // goes through the tool's one way of writing -o (whole or not at all, a
  // FIFO or device written into).
  remove_temporaries_on_termination_signals();
  std::optional<TemporaryDirectory> scratch;
  try {
    scratch.emplace(scratch_directory_of(file), file.filename().string());
  } catch (const std::system_error& e) {
    return cannot + std::strerror(e.code().value());
  }
  const std::string temp = (scratch->path() / "planilha.xlsx").string();
  std::string tmpdir = scratch->path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written: thousands of tests fit
  options.tmpdir = tmpdir.data();
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
  if (!wb) return cannot + "a biblioteca de planilhas não a criou";

  Sheets out{.failed = LXW_NO_ERROR, .note = note, .said = {}};
  RowCounts rows;
  if (const auto failed = fill_workbook(wb, out, reports, history, Naming{pseudonymised}, rows)) {
    workbook_close(wb);
    return cannot + *failed;
  }
  const lxw_error closed = workbook_close(wb);
  if (out.failed != LXW_NO_ERROR) return cannot + lxw_strerror(out.failed);
  if (closed != LXW_NO_ERROR) return cannot + lxw_strerror(closed);
  std::string bytes;
  if (const auto failed = checked_bytes(temp, rows, bytes)) return cannot + *failed;
  scratch.reset();
  return write_output_file(file, {std::move(bytes)});
}

}  // namespace voctest::reports
