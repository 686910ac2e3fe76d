#include "reports/export.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string_view>

#include "base/parallel.h"
#include "content/catalogue.h"
#include "reports/text_report.h"
#include "school/spreadsheet_text.h"
#include "scoring/reasons.h"

namespace voctest::reports {

using namespace school;

using namespace base;
using namespace content;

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

// The success percentage as the list shows it (percent_text), as a number:
// 48.99, not 48.9899978. The shown value rounds half away from zero to
// hundredths; that whole number of hundredths divided by 100 is the double
// nearest to the text, which is what reading the text back gives, without
// writing and reading it for each of some fifty places a test.
double shown_percent(float percent) {
  const long double hundredths = std::roundl(std::fabs(static_cast<long double>(percent)) * 100);
  if (!std::isfinite(percent) || hundredths >= 1e7L) return std::stod(percent_text(percent));
  const double value = static_cast<double>(hundredths) / 100;
  return percent < 0 && hundredths != 0 ? -value : value;
}

// A test's JSON is written straight as text, in the layout of the
// library's dump with an indent of one (keys in byte order, as its objects
// keep them): building a tree of some 700 values per test and dumping it
// cost more than all the scoring and reasons. The tests hold the two
// byte for byte alike.
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Keys come in byte order, as the library's objects sort them.
  JsonText& key(std::string_view name) {
    next_element();
    append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
    return *this;
  }

  void string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
  }
  void integer(long long value) {
    before_value();
    char text[24];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, static_cast<std::size_t>(end - text));
  }
  void number(double value) {
    before_value();
    // The library's own shortest form ("12.0", "-0.5", "48.99"), as its
    // dump writes a number; it has no text for what is not finite.
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char text[64];
    const char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
    out_.append(text, static_cast<std::size_t>(end - text));
  }
  void boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
  }
  void null() {
    before_value();
    out_ += "null";
  }

 private:
  void open(char bracket) {
    before_value();
    out_ += bracket;
    empty_[depth_++] = true;
  }
  void close(char bracket) {
    if (!empty_[--depth_]) {
      out_ += '\n';
      out_.append(depth_, ' ');
    }
    out_ += bracket;
  }
  // A value after its key follows on the same line; any other starts a line.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (depth_ > 0) {
      next_element();
    }
  }
  void next_element() {
    out_ += empty_[depth_ - 1] ? "\n" : ",\n";
    empty_[depth_ - 1] = false;
    out_.append(depth_, ' ');
  }

  std::string& out_;
  std::array<bool, 8> empty_{};  // per open container: nothing in it yet
  std::size_t depth_ = 0;
  bool after_key_ = false;
};

void question_json(JsonText& j, const QuestionPoints& q) {
  j.begin_object();
  j.key("ideal").begin_array();
  for (const int d : q.ideal) j.integer(d);
  j.end_array();
  j.key("media_lista").number(rounded(q.list_mean));
  j.key("pontos").number(rounded(q.points));
  j.key("pontos_profissao").number(rounded(q.profession_points));
  j.key("questao").integer(q.question);
  j.key("resposta").integer(q.answer);
  j.key("texto").string(q.text);
  j.end_object();
}

void report_json(std::string& out, const ArchiveReport& r) {
  JsonText j(out);
  j.begin_object();
  const bool pseudonymised = !r.pseudonym.empty();
  j.key("ano").string(r.year);
  if (!pseudonymised) j.key("arquivo").string(r.file_name);
  j.key("avaliacao").string(assessment_paragraph(r.assessment));
  j.key("avaliacao_origem").string(kAssessmentSource);
  j.key("classificacao").begin_array();
  for (const RankedProfession& p : r.ranked) {
    j.begin_object();
    j.key("indice").integer(p.index);
    j.key("nivel").string(p.level_text);
    j.key("pontos").integer(static_cast<long>(p.score));
    j.key("posicao").integer(p.rank);
    j.key("profissao").string(profession_label(p));
    j.key("profissao_nome").string(profession_name(p));
    j.key("sucesso_pct").number(shown_percent(p.percent));
    j.end_object();
  }
  j.end_array();
  j.key("data").string(pseudonymised ? year_text(r.date) : date_text(r.date, r.date_has_time));
  j.key("escolaridade").integer(r.school_level);
  j.key("excluidas_pelo_grau").begin_array();
  for (const GradeRemovedProfession& g : r.removed_by_grade) {
    j.begin_object();
    j.key("indice").integer(g.index);
    j.key("lugar").integer(g.place);
    j.key("por").string(g.by);
    j.key("profissao").string(std::string(plain_name(g.name)));
    j.key("profissao_nome").string(profession_name(g.index, g.name));
    j.end_object();
  }
  j.end_array();
  j.key("grau_de_estudo_explicado").string(study_grade_line(r.study_grade));
  j.key("grau_estudo").integer(r.study_grade);
  j.key("modo").string(mode_text(r.mode));
  if (pseudonymised) {
    j.key("pseudonimo").string(r.pseudonym);
  } else {
    j.key("nome").string(r.name);
    j.key("nome_completo").string(r.full_name);
  }
  j.key("razoes").begin_array();
  for (const ProfessionReasons& why : r.reasons) {
    j.begin_object();
    j.key("a_favor").begin_array();
    for (const QuestionPoints& q : why.most_for) question_json(j, q);
    j.end_array();
    j.key("acima_da_media").number(rounded(why.above_mean));
    j.key("contra").begin_array();
    for (const QuestionPoints& q : why.most_against) question_json(j, q);
    j.end_array();
    j.key("firmeza");
    if (why.firmness) {
      j.integer(*why.firmness);
    } else {
      j.null();
    }
    j.key("firmeza_empate");
    if (why.firmness_tie) {
      j.integer(*why.firmness_tie);
    } else {
      j.null();
    }
    j.key("indice").integer(why.index);
    // The moves of a fragile place, for anyone to apply to the answers and rescore.
    j.key("movimentos").begin_array();
    if (scoring::fragile(why.firmness)) {
      for (const ProfessionReasons::Move& m : why.moves) {
        j.begin_object();
        j.key("de").integer(m.from);
        j.key("para").integer(m.to);
        j.key("questao").integer(m.question);
        j.end_object();
      }
    }
    j.end_array();
    j.key("posicao").integer(why.rank);
    j.end_object();
  }
  j.end_array();
  j.key("recalculo_difere").boolean(r.rescored_differs);
  j.key("respostas").begin_array();
  for (const int answer : r.answers) j.integer(answer);
  j.end_array();
  j.key("sexo").string(sex_text(r.sex));
  j.key("sinais").begin_array();
  for (const ReportSign& s : r.signs) {
    j.begin_object();
    j.key("codigo").string(s.code);
    j.key("texto").string(s.text);
    j.end_object();
  }
  j.end_array();
  j.key("turma").string(r.group);
  j.key("vontade").begin_array();
  for (const RankedProfession& p : r.will_first) {
    j.begin_object();
    j.key("indice").integer(p.index);
    j.key("profissao").string(profession_label(p));
    j.key("profissao_nome").string(profession_name(p));
    j.key("sucesso_pct").number(shown_percent(p.percent));
    j.end_object();
  }
  j.end_array();
  j.end_object();
}

// Whether text[i..] starts a well-formed UTF-8 sequence (no overlong form,
// no surrogate, nothing past U+10FFFF); its length, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = byte(i);
  const auto continuation = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(k) >= low && byte(k) <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string year_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return std::to_string(local.tm_year + 1900);
}

std::string sign_codes(const ArchiveReport& r) {
  std::string codes;
  for (const ReportSign& s : r.signs) codes += (codes.empty() ? "" : " ") + s.code;
  return codes;
}

std::string csv_header(CsvDialect dialect, bool pseudonymised) {
  const char separator = dialect == CsvDialect::portuguese ? ';' : ',';
  std::string out = dialect == CsvDialect::portuguese ? "\xEF\xBB\xBF" : "";
  if (pseudonymised) {
    csv_row(out,
            {"pseudonimo", "turma", "ano", "data", "sexo", "escolaridade", "grau_estudo", "modo", "posicao", "indice",
             "profissao", "profissao_nome", "pontos", "sucesso_pct", "nivel", "sinais"},
            separator);
    return out;
  }
  csv_row(out,
          {"arquivo", "nome_completo", "turma", "ano", "data", "sexo", "escolaridade", "grau_estudo", "modo", "posicao",
           "indice", "profissao", "profissao_nome", "pontos", "sucesso_pct", "nivel", "sinais"},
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
  if (r.pseudonym.empty()) {
    csv_row(head,
            {r.file_name, r.full_name, r.group, r.year, date_text(r.date, r.date_has_time), sex_text(r.sex),
             std::to_string(r.school_level), std::to_string(r.study_grade), mode_text(r.mode)},
            separator);
  } else {
    csv_row(head,
            {r.pseudonym, r.group, r.year, year_text(r.date), sex_text(r.sex), std::to_string(r.school_level),
             std::to_string(r.study_grade), mode_text(r.mode)},
            separator);
  }
  head.resize(head.size() - 2);  // its line end
  head += separator;
  const std::string signs = sign_codes(r);
  if (r.ranked.empty()) {
    csv_row(head, {"", "", "", "", "", "", "", signs}, separator);
    return head;
  }
  out.reserve(r.ranked.size() * (head.size() + 48));
  for (const RankedProfession& p : r.ranked) {
    out += head;
    std::string percent = percent_text(p.percent);
    if (pt) std::replace(percent.begin(), percent.end(), '.', ',');
    csv_row(out,
            {std::to_string(p.rank), std::to_string(p.index), profession_label(p), profession_name(p), whole(p.score),
             percent, p.level_text, signs},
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
  if (report.damage) return {};
  // Written into a buffer that each thread keeps, then copied at its size:
  // an export holds thousands of these until it writes them out.
  thread_local std::string text;
  text.clear();
  report_json(text, report);
  return text;
}

void append_json_string(std::string& out, std::string_view text) {
  // Names come from files and may not be UTF-8: the library writes such a
  // text with what is not UTF-8 replaced, rather than failing the export.
  // Everything else is written here as the library writes it.
  std::size_t plain = 0;  // text[plain..i) is still to be copied
  auto copy_plain = [&](std::size_t i) { out.append(text.data() + plain, i - plain); };
  const std::size_t start = out.size();
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(text, i);
      if (length == 0) {
        out.resize(start);
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    copy_plain(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    plain = ++i;
  }
  copy_plain(text.size());
  out += '"';
}

std::string json_array(const std::vector<std::string>& objects) {
  // Sized once: the array of a school is tens of megabytes, and growing it
  // by doubling would copy it over and over.
  std::size_t size = 4;
  for (const std::string& o : objects) size += o.size() + 2;
  std::string out;
  out.reserve(size);
  out += "[";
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

}  // namespace voctest::reports
