#include "counsellor/export.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "counsellor/parallel.h"
#include "counsellor/spreadsheet_text.h"
#include "counsellor/text_report.h"

namespace {

void csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    append_csv_field(out, f);
    first = false;
  }
  out += "\r\n";
}

std::string sex_text(int sex) { return sex == 1 ? "M" : sex == 2 ? "F" : ""; }

std::string whole(float value) { return std::to_string(static_cast<long long>(value)); }

nlohmann::json question_json(const QuestionPoints& q) {
  return {{"questao", q.question}, {"texto", q.text}, {"resposta", q.answer}, {"pontos", static_cast<long>(q.points)}};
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
    reasons.push_back({{"indice", why.index}, {"a_favor", for_}, {"contra", against}});
  }
  return {{"arquivo", r.file_name},
          {"nome", r.name},
          {"data", date_text(r.modified)},
          {"sexo", sex_text(r.sex)},
          {"escolaridade", r.school_level},
          {"grau_estudo", r.study_grade},
          {"modo", mode_text(r.mode)},
          {"respostas", std::vector<int>(r.answers.begin() + 1, r.answers.end())},
          {"classificacao", ranked},
          {"razoes", reasons},
          {"recalculo_difere", r.rescored_differs},
          {"avaliacao", r.assessment}};
}

}  // namespace

std::string date_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string csv_header() {
  std::string out;
  csv_row(out, {"arquivo", "sexo", "escolaridade", "grau_estudo", "modo", "posicao", "indice", "profissao", "pontos",
                "sucesso_pct", "nivel"});
  return out;
}

std::string csv_rows(const ArchiveReport& r) {
  std::string out;
  if (r.damage) return out;
  // The fields of the test, the same on each of its rows, quoted once.
  std::string head;
  csv_row(head, {r.file_name, sex_text(r.sex), std::to_string(r.school_level), std::to_string(r.study_grade),
                 mode_text(r.mode)});
  head.resize(head.size() - 2);  // its line end
  head += ',';
  if (r.ranked.empty()) return head + ",,,,,\r\n";
  out.reserve(r.ranked.size() * (head.size() + 48));
  for (const RankedProfession& p : r.ranked) {
    out += head;
    csv_row(out, {std::to_string(p.rank), std::to_string(p.index), profession_name(p), whole(p.score),
                  percent_text(p.percent), p.level_text});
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
