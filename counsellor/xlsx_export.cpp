#include "counsellor/xlsx_export.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "counsellor/export.h"
#include "counsellor/output_file.h"
#include "counsellor/text_report.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBest = 3;

lxw_datetime datetime_of(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, 0};
}

std::string sex_text(int sex) { return sex == 1 ? "M" : sex == 2 ? "F" : ""; }

// A string cell is never read as a formula, so a name beginning with "="
// stays a name without the apostrophe a CSV needs.
void text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& value, lxw_format* format = nullptr) {
  if (!value.empty()) worksheet_write_string(ws, row, col, value.c_str(), format);
}

void header(lxw_worksheet* ws, const std::vector<std::pair<const char*, double>>& columns, lxw_format* bold) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].first, bold);
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), columns[c].second, nullptr);
  }
  worksheet_freeze_panes(ws, 1, 0);
}

}  // namespace

std::optional<std::string> write_xlsx(const fs::path& file, const std::vector<ArchiveReport>& reports,
                                      bool pseudonymised, const std::vector<std::optional<TestHistory>>& history) {
  static const std::string kNothing;
  // The library writes a workbook only to a file of its own naming: it goes
  // to a scratch file first, then through the tool's one way of writing -o
  // (whole or not at all, a FIFO or device written into).
  std::string scratch = (fs::temp_directory_path() / "tarvelin-relatorio.xlsx.XXXXXX").string();
  const int scratch_fd = ::mkstemp(scratch.data());
  if (scratch_fd < 0) return "não foi possível criar um arquivo temporário para " + file.string();
  ::close(scratch_fd);
  const std::string temp = scratch;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written: thousands of tests fit
  lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
  if (!wb) {
    std::remove(temp.c_str());
    return "não foi possível criar " + file.string();
  }
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd/mm/yyyy hh:mm");
  lxw_format* percent = workbook_add_format(wb);
  format_set_num_format(percent, "0.00");
  lxw_format* wrap = workbook_add_format(wb);
  format_set_text_wrap(wrap);

  lxw_worksheet* tests = workbook_add_worksheet(wb, "Testes");
  lxw_worksheet* ranked = workbook_add_worksheet(wb, "Profissões");
  // Pseudonymised, the name's column holds the pseudonym and the file's
  // name is not written.
  const char* who = pseudonymised ? "pseudônimo" : "nome";
  const char* file_column = pseudonymised ? "" : "arquivo";
  header(tests,
         {{file_column, 14},
          {who, 30},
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
  header(ranked,
         {{file_column, 14},
          {who, 30},
          {"turma", 8},
          {"posição", 8},
          {"índice", 8},
          {"profissão", 24},
          {"pontos", 10},
          {"sucesso %", 10},
          {"nível", 7}},
         bold);
  lxw_row_t test_row = 0;
  lxw_row_t ranked_row = 0;
  for (const ArchiveReport& r : reports) {
    if (r.damage) continue;
    ++test_row;
    const std::string& file_name = pseudonymised ? kNothing : r.file_name;
    const std::string& name = pseudonymised ? r.pseudonym : r.full_name;
    text(tests, test_row, 0, file_name);
    text(tests, test_row, 1, name);
    text(tests, test_row, 2, r.group);
    text(tests, test_row, 3, r.year);
    if (pseudonymised) {
      worksheet_write_number(tests, test_row, 4, std::stod(year_text(r.date)), nullptr);
    } else {
      lxw_datetime when = datetime_of(r.date);
      worksheet_write_datetime(tests, test_row, 4, &when, date);
    }
    text(tests, test_row, 5, sex_text(r.sex));
    worksheet_write_number(tests, test_row, 6, r.school_level, nullptr);
    worksheet_write_number(tests, test_row, 7, r.study_grade, nullptr);
    text(tests, test_row, 8, mode_text(r.mode));
    for (int k = 0; k < kBest && static_cast<std::size_t>(k) < r.ranked.size(); ++k) {
      const RankedProfession& p = r.ranked[static_cast<std::size_t>(k)];
      text(tests, test_row, static_cast<lxw_col_t>(9 + 2 * k), profession_name(p));
      worksheet_write_number(tests, test_row, static_cast<lxw_col_t>(10 + 2 * k), std::stod(percent_text(p.percent)),
                             percent);
    }
    text(tests, test_row, 15, assessment_paragraph(r.assessment));
    text(tests, test_row, 16, sign_codes(r));
    for (const RankedProfession& p : r.ranked) {
      ++ranked_row;
      text(ranked, ranked_row, 0, file_name);
      text(ranked, ranked_row, 1, name);
      text(ranked, ranked_row, 2, r.group);
      worksheet_write_number(ranked, ranked_row, 3, p.rank, nullptr);
      worksheet_write_number(ranked, ranked_row, 4, p.index, nullptr);
      text(ranked, ranked_row, 5, profession_name(p));
      worksheet_write_number(ranked, ranked_row, 6, static_cast<double>(static_cast<long long>(p.score)), nullptr);
      worksheet_write_number(ranked, ranked_row, 7, std::stod(percent_text(p.percent)), percent);
      text(ranked, ranked_row, 8, p.level_text);
    }
  }
  lxw_row_t history_row = 0;
  lxw_worksheet* changes = workbook_add_worksheet(wb, "Histórico");
  header(changes,
         {{file_column, 14},
          {who, 30},
          {"ano", 10},
          {pseudonymised ? "" : "teste anterior", 14},
          {"ano anterior", 12},
          {"das dez, continuam", 16},
          {"correlação das respostas", 20},
          {"respostas que mudaram 5+", 20},
          {"questões (antes → agora)", 60}},
         bold);
  for (std::size_t k = 0; k < history.size() && k < reports.size(); ++k) {
    const ArchiveReport& r = reports[k];
    if (r.damage || !history[k] || !history[k]->previous || !history[k]->change) continue;
    const TestHistory& h = *history[k];
    const SittingChange& c = *h.change;
    ++history_row;
    text(changes, history_row, 0, pseudonymised ? kNothing : r.file_name);
    text(changes, history_row, 1, pseudonymised ? r.pseudonym : r.full_name);
    for (const TestHistory::Sitting& s : h.sittings) {
      if (s.file_name == r.file_name) text(changes, history_row, 2, s.year);
    }
    text(changes, history_row, 3, pseudonymised ? kNothing : h.previous->file_name);
    text(changes, history_row, 4, h.previous->year);
    worksheet_write_number(changes, history_row, 5, c.stayed_in_ten, nullptr);
    if (c.correlation) worksheet_write_number(changes, history_row, 6, *c.correlation, percent);
    worksheet_write_number(changes, history_row, 7, static_cast<double>(c.moved.size()), nullptr);
    std::string moved;
    for (const MovedAnswer& m : c.moved)
      moved += (moved.empty() ? "" : "; ") + std::to_string(m.question) + ": " + std::to_string(m.before) + " → " +
               std::to_string(m.after);
    text(changes, history_row, 8, moved);
  }
  worksheet_autofilter(changes, 0, 0, history_row, 8);
  worksheet_autofilter(tests, 0, 0, test_row, 16);
  worksheet_autofilter(ranked, 0, 0, ranked_row, 8);
  const lxw_error closed = workbook_close(wb);
  if (closed != LXW_NO_ERROR) {
    std::remove(temp.c_str());
    return "não foi possível gravar " + file.string() + ": " + lxw_strerror(closed);
  }
  std::ifstream in(temp, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool read_back = !in.bad();
  in.close();
  std::remove(temp.c_str());
  if (!read_back) return "não foi possível ler o arquivo temporário de " + file.string();
  return write_output_file(file, {std::move(bytes)});
}
