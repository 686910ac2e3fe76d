#include "counsellor/export.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "counsellor/parallel.h"
#include "counsellor/spreadsheet_text.h"
#include "counsellor/text_report.h"

namespace {

void csv_row(std::string& out, std::initializer_list<std::string_view> fields, char separator = ',') {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += separator;
    append_csv_field(out, f, separator);
    first = false;
  }
  out += "\r\n";
}

std::string sex_text(int sex) { return sex == 1 ? "M" : sex == 2 ? "F" : ""; }

std::string whole(float value) { return std::to_string(static_cast<long long>(value)); }

// The reason value with two decimals: a mean over the list is seldom whole.
double rounded(double value) { return std::round(value * 100) / 100; }

nlohmann::json question_json(const QuestionPoints& q) {
  return {{"questao", q.question}, {"texto", q.text}, {"resposta", q.answer}, {"pontos", rounded(q.points)}};
}

nlohmann::json report_json(const ArchiveReport& r) {
  nlohmann::json ranked = nlohmann::json::array();
  for (const RankedProfession& p : r.ranked) {
    ranked.push_back({{"posicao", p.rank},
                      {"indice", p.index},
                      {"profissao", profession_name(p)},
                      {"pontos", static_cast<long>(p.score)},
                      {"sucesso_pct", std::stod(percent_text(p.percent))},  // as the list shows it, not 48.9899978
                      {"nivel", p.level_text}});
  }
  nlohmann::json reasons = nlohmann::json::array();
  for (const ProfessionReasons& why : r.reasons) {
    nlohmann::json for_ = nlohmann::json::array();
    nlohmann::json against = nlohmann::json::array();
    for (const QuestionPoints& q : why.most_for) for_.push_back(question_json(q));
    for (const QuestionPoints& q : why.most_against) against.push_back(question_json(q));
    reasons.push_back({{"posicao", why.rank},
                       {"indice", why.index},
                       {"acima_da_media", rounded(why.above_mean)},
                       {"a_favor", for_},
                       {"contra", against},
                       {"firmeza", why.firmness ? nlohmann::json(*why.firmness) : nlohmann::json(nullptr)}});
  }
  nlohmann::json signs = nlohmann::json::array();
  for (const ReportSign& s : r.signs) signs.push_back({{"codigo", s.code}, {"texto", s.text}});
  return {{"arquivo", r.file_name},
          {"nome", r.name},
          {"nome_completo", r.full_name},
          {"turma", r.group},
          {"ano", r.year},
          {"data", date_text(r.date)},
          {"sexo", sex_text(r.sex)},
          {"escolaridade", r.school_level},
          {"grau_estudo", r.study_grade},
          {"modo", mode_text(r.mode)},
          {"respostas", std::vector<int>(r.answers.begin() + 1, r.answers.end())},
          {"classificacao", ranked},
          {"razoes", reasons},
          {"sinais", signs},
          {"recalculo_difere", r.rescored_differs},
          {"avaliacao", assessment_paragraph(r.assessment)}};
}

}  // namespace

std::string date_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string sign_codes(const ArchiveReport& r) {
  std::string codes;
  for (const ReportSign& s : r.signs) codes += (codes.empty() ? "" : " ") + s.code;
  return codes;
}

std::string csv_header(CsvDialect dialect) {
  const char separator = dialect == CsvDialect::portuguese ? ';' : ',';
  std::string out = dialect == CsvDialect::portuguese ? "\xEF\xBB\xBF" : "";
  csv_row(out, {"arquivo", "nome_completo", "turma", "ano", "data", "sexo", "escolaridade", "grau_estudo", "modo",
                "posicao", "indice", "profissao", "pontos", "sucesso_pct", "nivel", "sinais"},
          separator);
  return out;
}

std::string csv_rows(const ArchiveReport& r, CsvDialect dialect) {
  std::string out;
  if (r.damage) return out;
  const bool pt = dialect == CsvDialect::portuguese;
  const char separator = pt ? ';' : ',';
  // The fields of the test, the same on each of its rows, quoted once.
  std::string head;
  csv_row(head, {r.file_name, r.full_name, r.group, r.year, date_text(r.date), sex_text(r.sex),
                 std::to_string(r.school_level), std::to_string(r.study_grade), mode_text(r.mode)},
          separator);
  head.resize(head.size() - 2);  // its line end
  head += separator;
  const std::string signs = sign_codes(r);
  if (r.ranked.empty()) {
    csv_row(head, {"", "", "", "", "", "", signs}, separator);
    return head;
  }
  out.reserve(r.ranked.size() * (head.size() + 48));
  for (const RankedProfession& p : r.ranked) {
    out += head;
    std::string percent = percent_text(p.percent);
    if (pt) std::replace(percent.begin(), percent.end(), '.', ',');
    csv_row(out, {std::to_string(p.rank), std::to_string(p.index), profession_name(p), whole(p.score), percent,
                  p.level_text, signs},
            separator);
  }
  return out;
}

std::string csv_export(const std::vector<ArchiveReport>& reports) { return csv_export(reports, 0); }

std::string csv_export(const std::vector<ArchiveReport>& reports, unsigned threads) {
  // Each test's rows on a core of its own, joined in order.
  std::vector<std::string> parts(reports.size());
  parallel_for(reports.size(), threads, [&](std::size_t k) { parts[k] = csv_rows(reports[k]); });
  std::string out = csv_header();
  std::size_t size = out.size();
  for (const std::string& p : parts) size += p.size();
  out.reserve(size);
  for (const std::string& p : parts) out += p;
  return out;
}

std::string json_object(const ArchiveReport& report) {
  // Names come from files and may not be UTF-8: what is not is replaced
  // rather than failing the export.
  if (report.damage) return {};
  return report_json(report).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_array(const std::vector<std::string>& objects) {
  std::string out = "[";
  bool first = true;
  for (const std::string& o : objects) {
    if (o.empty()) continue;
    out += first ? "\n" : ",\n";
    out += o;
    first = false;
  }
  out += "\n]\n";
  return out;
}

std::string json_export(const std::vector<ArchiveReport>& reports) { return json_export(reports, 0); }

std::string json_export(const std::vector<ArchiveReport>& reports, unsigned threads) {
  // One object per test, each built and written on a core of its own.
  std::vector<std::string> parts(reports.size());
  parallel_for(reports.size(), threads, [&](std::size_t k) { parts[k] = json_object(reports[k]); });
  return json_array(parts);
}
