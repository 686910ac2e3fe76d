#include "counsellor/export.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "counsellor/parallel.h"
#include "counsellor/text_report.h"

namespace {

// RFC 4180: a field with a comma, a quote or a line break goes in quotes,
// its quotes doubled.
void csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    csv_field(out, f);
    first = false;
  }
  out += "\r\n";
}

std::string sex_text(int sex) { return sex == 1 ? "M" : sex == 2 ? "F" : ""; }

std::string whole(float value) { return std::to_string(static_cast<long long>(value)); }

nlohmann::json question_json(const QuestionPoints& q) {
  return {{"questao", q.question}, {"texto", q.text}, {"resposta", q.answer}, {"pontos", q.points}};
}

}  // namespace

std::string date_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string csv_export(const std::vector<ArchiveReport>& reports) { return csv_export(reports, 0); }

std::string csv_export(const std::vector<ArchiveReport>& reports, unsigned threads) {
  // Each test's rows on a core of its own, joined in order.
  std::vector<std::string> parts(reports.size());
  parallel_for(reports.size(), threads, [&](std::size_t k) {
    const ArchiveReport& r = reports[k];
    if (r.damage) return;
    std::string& out = parts[k];
    const std::string sex = sex_text(r.sex);
    const std::string school = std::to_string(r.school_level);
    const std::string grade = std::to_string(r.study_grade);
    const std::string mode = mode_text(r.mode);
    if (r.ranked.empty()) csv_row(out, {r.file_name, sex, school, grade, mode, "", "", "", "", "", ""});
    for (const RankedProfession& p : r.ranked) {
      csv_row(out, {r.file_name, sex, school, grade, mode, std::to_string(p.rank), std::to_string(p.index),
                    profession_name(p), whole(p.score), percent_text(p.percent), p.level_text});
    }
  });
  std::string out;
  csv_row(out, {"arquivo", "sexo", "escolaridade", "grau_estudo", "modo", "posicao", "indice", "profissao", "pontos",
                "sucesso_pct", "nivel"});
  std::size_t size = out.size();
  for (const std::string& p : parts) size += p.size();
  out.reserve(size);
  for (const std::string& p : parts) out += p;
  return out;
}

namespace {

nlohmann::json report_json(const ArchiveReport& r) {
  nlohmann::json ranked = nlohmann::json::array();
  for (const RankedProfession& p : r.ranked) {
    ranked.push_back({{"posicao", p.rank},
                      {"indice", p.index},
                      {"profissao", profession_name(p)},
                      {"pontos", p.score},
                      {"sucesso_pct", p.percent},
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

std::string json_export(const std::vector<ArchiveReport>& reports) { return json_export(reports, 0); }

std::string json_export(const std::vector<ArchiveReport>& reports, unsigned threads) {
  // One object per test, each built and written on a core of its own; the
  // array around them is joined in order. Names come from files and may
  // not be UTF-8: what is not is replaced rather than failing the export.
  std::vector<std::string> parts(reports.size());
  parallel_for(reports.size(), threads, [&](std::size_t k) {
    if (!reports[k].damage) parts[k] = report_json(reports[k]).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  std::string out = "[";
  bool first = true;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    out += first ? "\n" : ",\n";
    out += p;
    first = false;
  }
  out += "\n]\n";
  return out;
}
