#include "reports/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "content/question_texts.h"
#include "reports/text_report.h"
#include "school/dates.h"

namespace voctest::reports {

using namespace school;

using namespace base;
using namespace content;

namespace {

std::vector<std::string> first_names(const ArchiveReport& r, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < r.ranked.size() && k < n; ++k) out.push_back(profession_label(r.ranked[k]));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "nenhuma classificada";
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "; ") + n;
  return out;
}

}  // namespace

std::optional<double> answers_correlation(const AnswerDigits& a, const AnswerDigits& b) {
  double mean_a = 0, mean_b = 0;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    mean_a += a[q];
    mean_b += b[q];
  }
  mean_a /= kAptitudeQuestions;
  mean_b /= kAptitudeQuestions;
  double sab = 0, saa = 0, sbb = 0;
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const double da = a[q] - mean_a, db = b[q] - mean_b;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  if (saa == 0 || sbb == 0) return std::nullopt;
  return sab / std::sqrt(saa * sbb);
}

SittingChange compare_sittings(const ArchiveReport& before, const ArchiveReport& after) {
  SittingChange c;
  c.first_five_before = first_names(before, 5);
  c.first_five_after = first_names(after, 5);
  const std::size_t ten_before = std::min<std::size_t>(10, before.ranked.size());
  const std::size_t ten_after = std::min<std::size_t>(10, after.ranked.size());
  c.ten_before = static_cast<int>(ten_before);
  for (std::size_t i = 0; i < ten_before; ++i) {
    for (std::size_t j = 0; j < ten_after; ++j) {
      if (before.ranked[i].index == after.ranked[j].index) ++c.stayed_in_ten;
    }
  }
  c.correlation = answers_correlation(before.answers, after.answers);
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const int a = before.answers[q], b = after.answers[q];
    if (std::abs(a - b) >= kMovedAnswer) c.moved.push_back({q, a, b});
  }
  return c;
}

std::vector<std::string> history_lines(const std::string& who, const std::vector<HistorySitting>& sittings) {
  std::vector<std::string> out;
  out.push_back("Histórico de " + who + ": " + std::to_string(sittings.size()) +
                (sittings.size() == 1 ? " teste" : " testes"));
  for (const HistorySitting& s : sittings) {
    std::string line =
        "  " + s.year + "  " + s.report.file_name + "  " + day_first_date_text(s.report.date, s.report.date_has_time);
    if (!s.report.group.empty()) line += "  turma " + s.report.group;
    if (s.report.damage) line += "  (danificado: " + *s.report.damage + ")";
    out.push_back(line);
  }
  for (std::size_t k = 1; k < sittings.size(); ++k) {
    const ArchiveReport& a = sittings[k - 1].report;
    const ArchiveReport& b = sittings[k].report;
    out.push_back("");
    out.push_back("De " + sittings[k - 1].year + " (" + a.name + ") para " + sittings[k].year + " (" + b.name + "):");
    if (a.damage || b.damage) {
      out.push_back("  um dos testes está danificado: nada a comparar");
      continue;
    }
    const SittingChange c = compare_sittings(a, b);
    out.push_back("  As cinco primeiras então: " + joined(c.first_five_before));
    out.push_back("  As cinco primeiras agora: " + joined(c.first_five_after));
    out.push_back("  Das " + std::to_string(c.ten_before) + " primeiras de então, " + std::to_string(c.stayed_in_ten) +
                  (c.stayed_in_ten == 1 ? " continua" : " continuam") + " entre as dez primeiras.");
    if (c.correlation) {
      char number[16];
      std::snprintf(number, sizeof number, "%.2f", *c.correlation);
      out.push_back(std::string("  Correlação das 180 respostas: ") + number);
    } else {
      out.push_back("  Correlação das 180 respostas: nenhuma (num dos testes as respostas são todas iguais)");
    }
    if (c.moved.empty()) {
      out.push_back("  Nenhuma resposta mudou " + std::to_string(kMovedAnswer) + " pontos ou mais.");
    } else {
      out.push_back("  Respostas que mudaram " + std::to_string(kMovedAnswer) + " pontos ou mais:");
      for (const MovedAnswer& m : c.moved)
        out.push_back("    " + std::to_string(m.question) + ". " + std::string(question_text(m.question)) + ": " +
                      std::to_string(m.before) + " → " + std::to_string(m.after));
    }
  }
  out.push_back("");
  out.push_back(kInterestsChange);
  return out;
}

std::string history_json(const TestHistory& h, bool pseudonymised) {
  using nlohmann::json;
  json tests = json::array();
  for (const TestHistory::Sitting& s : h.sittings) {
    json t = {{"ano", s.year}};
    if (!pseudonymised) t["arquivo"] = s.file_name;
    tests.push_back(std::move(t));
  }
  json doc = {{"testes", tests}};
  if (h.previous && h.change) {
    const SittingChange& c = *h.change;
    json moved = json::array();
    for (const MovedAnswer& m : c.moved)
      moved.push_back({{"questao", m.question}, {"antes", m.before}, {"depois", m.after}});
    json previous = {{"ano", h.previous->year},
                     {"cinco_primeiras_entao", c.first_five_before},
                     {"cinco_primeiras_agora", c.first_five_after},
                     {"das_dez_continuam", c.stayed_in_ten},
                     {"correlacao", c.correlation ? json(std::round(*c.correlation * 1000) / 1000) : json(nullptr)},
                     {"respostas_que_mudaram", moved}};
    if (!pseudonymised) previous["arquivo"] = h.previous->file_name;
    doc["anterior"] = previous;
  } else {
    doc["anterior"] = nullptr;
  }
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace voctest::reports
