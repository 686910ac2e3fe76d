#include "counsellor/export.h"

#include <nlohmann/json.hpp>

#include <ctime>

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

std::string csv_export(const std::vector<ArchiveReport>& reports) {
  std::string out;
  csv_row(out, {"arquivo", "sexo", "escolaridade", "grau_estudo", "modo", "posicao", "indice", "profissao", "pontos",
                "sucesso_pct", "nivel"});
  for (const ArchiveReport& r : reports) {
    if (r.damage) continue;
    const std::string sex = sex_text(r.sex);
    const std::string school = std::to_string(r.school_level);
    const std::string grade = std::to_string(r.study_grade);
    const std::string mode = mode_text(r.mode);
    if (r.ranked.empty()) csv_row(out, {r.file_name, sex, school, grade, mode, "", "", "", "", "", ""});
    for (const RankedProfession& p : r.ranked) {
      csv_row(out, {r.file_name, sex, school, grade, mode, std::to_string(p.rank), std::to_string(p.index), profession_name(p),
                    whole(p.score), percent_text(p.percent), p.level_text});
    }
  }
  return out;
}

std::string json_export(const std::vector<ArchiveReport>& reports) {
  nlohmann::json all = nlohmann::json::array();
  for (const ArchiveReport& r : reports) {
    if (r.damage) continue;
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
    all.push_back({{"arquivo", r.file_name},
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
                   {"avaliacao", r.assessment}});
  }
  // Names come from files and answers from outside: replace what is not UTF-8 rather than fail.
  return all.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
