#include "panel/panel_pages.h"

#include "content/question_texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <numeric>
#include <utility>

#include "base/number_format.h"
#include "content/catalogue.h"
#include "reports/letter.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "school/dates.h"
#include "school/text_match.h"

namespace voctest::panel {

using namespace school;
using namespace reports;
using namespace base;
using namespace content;

namespace {

// The professions that the group picture and the student's chart show.
constexpr int kBestForGroup = 5;
constexpr int kChartedProfessions = 20;
constexpr int kGroupChartRows = 20;
constexpr int kStudyGrades = 10;  // 0..9

// Bars coloured by education level (1 Sup, 2 Sec, 3 Pri, 4 Ger) in the
// colours of the PDF report, which are those of dalvo2's list; the legend
// names the levels that occur.
constexpr std::array<const char*, 4> kLevelColours = {"#d9a60d", "#336bd9", "#404040", "#1a9e9e"};

const char* level_colour(int level) { return kLevelColours[static_cast<std::size_t>(std::clamp(level, 1, 4) - 1)]; }

// Scores read as the result list shows them.
std::string score_text(float score) { return std::string(trimmed(format_number(score, "#####"))); }

std::string student_href(std::string_view root, std::string_view name) {
  return std::string(root) + "/aluno/" + url_encode(name);
}
std::string student_href(std::string_view root, const ArchiveReport& r) { return student_href(root, r.name); }
std::string profession_href(std::string_view root, int index) {
  return std::string(root) + "/profissao/" + std::to_string(index);
}

std::string page(std::string_view root, std::string_view title, const std::string& body) {
  std::string out;
  out.reserve(body.size() + 1024);
  out +=
      "<!DOCTYPE html>\n<html lang=\"pt\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += html_escape(title);
  out +=
      " \xE2\x80\x93 Painel do orientador</title>\n"
      "<link rel=\"stylesheet\" href=\"";
  out += root;
  out += "/painel.css\">\n<script src=\"";
  out += root;
  out += "/painel.js\" defer></script>\n</head>\n<body>\n<nav><a href=\"";
  out += root;
  out += "/\">Testes arquivados</a></nav>\n<main>\n";
  out += body;
  out += "</main>\n</body>\n</html>\n";
  return out;
}

// A search box that the script shows and wires to the table `table_id`.
std::string search_box(std::string_view table_id, std::string_view words = {}) {
  std::string value;
  if (!words.empty()) value = " value=\"" + html_escape(words) + "\"";
  return "<p class=\"busca\" hidden><label>Procurar: <input type=\"search\" data-tabela=\"" + std::string(table_id) +
         "\" autocomplete=\"off\"" + value + "></label> <span class=\"contagem\"></span></p>\n";
}

struct Bar {
  std::string label;
  double value = 0;
  std::string value_text;
  std::string colour;
  std::string href;  // the label's link, may be empty
};

// A horizontal bar chart, one row per bar, scaled to `scale`.
std::string horizontal_chart(std::string_view caption, const std::vector<Bar>& bars, double scale) {
  constexpr int kWidth = 680, kRow = 22, kLabel = 200, kBarArea = 400, kTop = 6;
  const int height = kTop * 2 + kRow * static_cast<int>(bars.size());
  // A picture may hold no links: with them the chart is a group of its links.
  const bool links = std::any_of(bars.begin(), bars.end(), [](const Bar& b) { return !b.href.empty(); });
  const std::string role = links ? "role=\"group\" aria-label=\"" + html_escape(caption) + "\"" : "role=\"img\"";
  std::string out = "<figure class=\"grafico\">\n<svg " + role + " viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(height) + "\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
                    std::to_string(height) +
                    "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n<title>" +
                    html_escape(caption) + "</title>\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    const int y = kTop + kRow * static_cast<int>(i);
    const double width = scale > 0 ? std::clamp(b.value / scale, 0.0, 1.0) * kBarArea : 0;
    std::string label = "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 15) +
                        "\" text-anchor=\"end\">" + html_escape(b.label) + "</text>";
    if (!b.href.empty()) label = "<a href=\"" + html_escape(b.href) + "\">" + label + "</a>";
    out += label + "\n<rect class=\"barra\" x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 3) +
           "\" width=\"" + number_attr(width) + "\" height=\"" + std::to_string(kRow - 6) + "\" fill=\"" + b.colour +
           "\"><title>" + html_escape(b.label + ": " + b.value_text) + "</title></rect>\n<text x=\"" +
           number_attr(kLabel + width + 6) + "\" y=\"" + std::to_string(y + 15) + "\">" + html_escape(b.value_text) +
           "</text>\n";
  }
  out += "</svg>\n<figcaption>" + html_escape(caption) + "</figcaption>\n</figure>\n";
  return out;
}

// Columns of counts over the study grades 0..9.
std::string grade_chart(const std::array<int, kStudyGrades>& counts) {
  constexpr int kWidth = 420, kHeight = 200, kBase = 170, kColumn = 38, kLeft = 20, kBarHeight = 140;
  const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
  std::string out = "<figure class=\"grafico\">\n<svg role=\"img\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) + "\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
                    std::to_string(kHeight) +
                    "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n"
                    "<title>Grau de estudo dos alunos</title>\n";
  for (int g = 0; g < kStudyGrades; ++g) {
    const int n = counts[static_cast<std::size_t>(g)];
    const int h = n * kBarHeight / most;
    const int x = kLeft + g * kColumn;
    out += "<rect class=\"barra\" x=\"" + std::to_string(x + 4) + "\" y=\"" + std::to_string(kBase - h) +
           "\" width=\"" + std::to_string(kColumn - 8) + "\" height=\"" + std::to_string(h) +
           "\" fill=\"#1f5fa8\"><title>Grau " + std::to_string(g) + ": " + std::to_string(n) +
           "</title></rect>\n<text x=\"" + std::to_string(x + kColumn / 2) + "\" y=\"" + std::to_string(kBase - h - 4) +
           "\" text-anchor=\"middle\">" + std::to_string(n) + "</text>\n<text x=\"" + std::to_string(x + kColumn / 2) +
           "\" y=\"" + std::to_string(kBase + 16) + "\" text-anchor=\"middle\">" + std::to_string(g) + "</text>\n";
  }
  out += "</svg>\n<figcaption>Alunos por grau de estudo (0 a 9)</figcaption>\n</figure>\n";
  return out;
}

std::string cell(std::string_view text) { return "<td>" + html_escape(text) + "</td>"; }
std::string number_cell(double value, std::string_view text) {
  return "<td class=\"num\" data-v=\"" + number_attr(value) + "\">" + html_escape(text) + "</td>";
}
std::string link_cell(std::string_view href, std::string_view text) {
  return "<td><a href=\"" + html_escape(href) + "\">" + html_escape(text) + "</a></td>";
}

// Header cells; "n:" before a title marks a numeric column for sorting.
// `attributes` go on the table; `sorted` marks the column the rows are in
// the order of (-1: none).
std::string table_head(std::string_view id, std::initializer_list<std::string_view> titles,
                       std::string_view attributes = {}, int sorted = -1, bool descending = false) {
  std::string out =
      "<table class=\"ordenavel\" id=\"" + std::string(id) + "\"" + std::string(attributes) + ">\n<thead><tr>";
  int column = 0;
  for (std::string_view t : titles) {
    const bool numeric = t.starts_with("n:");
    if (numeric) t.remove_prefix(2);
    out += "<th";
    if (numeric) out += " data-tipo=\"numero\"";
    if (column++ == sorted) out += descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
    out += ">" + html_escape(t) + "</th>";
  }
  return out + "</tr></thead>\n<tbody>\n";
}

const RankedProfession* ranked_entry(const ArchiveReport& r, int index) {
  for (const RankedProfession& p : r.ranked)
    if (p.index == index) return &p;
  return nullptr;
}

// The levels that occur, by number, and their words.
std::string level_legend(const std::map<int, std::string>& levels) {
  std::string out = "<ul class=\"legenda\">";
  for (const auto& [level, text] : levels) {
    out += "<li><svg width=\"14\" height=\"14\"><rect width=\"14\" height=\"14\" fill=\"";
    out += level_colour(level);
    out += "\"/></svg> " + html_escape(text) + "</li>";
  }
  return out + "</ul>\n";
}

std::string level_legend(const std::vector<RankedProfession>& shown) {
  std::map<int, std::string> levels;
  for (const RankedProfession& p : shown) levels.emplace(p.level, p.level_text);
  return level_legend(levels);
}

std::string signed_score_text(double points) {
  const long rounded = std::lround(points);
  return (rounded > 0 ? "+" : "") + std::to_string(rounded);
}

std::string question_rows(const std::vector<QuestionPoints>& questions) {
  std::string out;
  if (questions.empty()) out += "<tr><td colspan=\"6\">nenhuma</td></tr>\n";
  for (const QuestionPoints& q : questions) {
    // The question's text begins with its number, as the questionnaire asks it.
    out += "<tr>" + cell(q.text) + number_cell(q.answer, std::to_string(q.answer)) +
           cell(digits_text(q.ideal) + (q.at_ideal() ? " (na ideal)" : "")) +
           number_cell(q.profession_points, std::to_string(std::lround(q.profession_points))) +
           number_cell(q.list_mean, std::to_string(std::lround(q.list_mean))) +
           number_cell(q.points, signed_score_text(q.points)) + "</tr>\n";
  }
  return out;
}

std::string lines_paragraph(const std::string& css_class, const std::vector<std::string>& lines) {
  std::string out = "<p class=\"" + css_class + "\">";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += "<br>\n";
    out += html_escape(lines[k]);
  }
  return out + "</p>\n";
}

std::string reasons_section(std::string_view root, const ArchiveReport& r) {
  std::string out = "<section class=\"razoes\">\n<h2>Por que as cinco primeiras, diante das outras da lista</h2>\n";
  for (const ProfessionReasons& reasons : r.reasons) {
    const RankedProfession* p = ranked_entry(r, reasons.index);
    out += "<article>\n<h3>";
    if (p) out += std::to_string(p->rank) + ". ";
    out += "<a href=\"" + html_escape(profession_href(root, reasons.index) + "?aluno=" + url_encode(r.name)) + "\">" +
           html_escape(p ? profession_text(p->index, p->name) : std::to_string(reasons.index)) + "</a>";
    if (p) out += " (" + html_escape(percent_text(p->percent)) + "%)";
    out += "</h3>\n<p class=\"media\">" + html_escape(signed_score_text(reasons.above_mean)) +
           " pontos diante da média da lista";
    if (reasons.has_next)
      out += "; diante do " + std::to_string(reasons.rank + 1) + "º lugar: " + html_escape(firmness_text(reasons));
    out +=
        "</p>\n<table class=\"perguntas\">\n<thead><tr><th>Pergunta</th><th>Resposta</th><th>Resposta ideal</th>"
        "<th>Pontos dados a ela</th><th>Média da lista</th><th>Pontos diante da média</th></tr></thead>\n<tbody>\n"
        "<tr class=\"grupo\"><th colspan=\"6\">A favor: as que "
        "mais a separam das outras</th></tr>\n";
    out += question_rows(reasons.most_for);
    out += "<tr class=\"grupo\"><th colspan=\"6\">Contra: as que mais a deixam abaixo delas</th></tr>\n";
    out += question_rows(reasons.most_against);
    out += "</tbody></table>\n</article>\n";
  }
  return out + "</section>\n";
}

std::string signs_section(const ArchiveReport& r) {
  std::string out = "<section class=\"sinais\">\n<h2>Sinais nas respostas</h2>\n";
  if (r.signs.empty()) return out + "<p>Nenhum.</p>\n</section>\n";
  out += "<p>Para conversar com o aluno; não são um veredito.</p>\n<ul>";
  for (const ReportSign& s : r.signs) out += "<li>" + html_escape(s.text) + "</li>";
  return out + "</ul>\n</section>\n";
}

std::string glossary_section() {
  std::string out = "<section class=\"glossario\">\n<h2>Glossário</h2>\n<dl>";
  for (const std::string& line : glossary_lines()) {
    const std::size_t colon = line.find(": ");
    out += "<dt>" + html_escape(line.substr(0, colon)) + "</dt><dd>" + html_escape(line.substr(colon + 2)) + "</dd>";
  }
  return out + "</dl>\n</section>\n";
}

std::string facts(const ArchiveReport& r) {
  std::string out = "<dl class=\"dados\">";
  out += "<dt>Arquivo</dt><dd>" + html_escape(r.file_name) + "</dd>";
  if (r.in_roster) {
    out += "<dt>Nome</dt><dd>" + html_escape(r.full_name) + "</dd>";
    out += "<dt>Turma</dt><dd>" + html_escape(r.group) + "</dd>";
    if (!r.year.empty()) out += "<dt>Ano</dt><dd>" + html_escape(r.year) + "</dd>";
    // Shown when asked for: a note ("NEE – apoio") is not for every eye on the screen.
    if (!r.notes.empty())
      out += "<dt>Observações</dt><dd><details><summary>mostrar</summary>" + html_escape(r.notes) + "</details></dd>";
  }
  // The roster's date when it gives one, else the file's.
  out += "<dt>Data</dt><dd>" +
         html_escape(r.date != 0 ? day_first_date_text(r.date, r.date_has_time) : day_first_date_text(r.modified)) +
         "</dd>";
  if (!r.damage) {
    out += "<dt>Sexo</dt><dd>" + sex_text(r.sex) + "</dd>";
    out += "<dt>Escolaridade</dt><dd>" + std::to_string(r.school_level) + "</dd>";
    out += "<dt>Grau de estudo</dt><dd>" + std::to_string(r.study_grade) + "</dd>";
    out += "<dt>Modo</dt><dd>" + html_escape(mode_text(r.mode)) + "</dd>";
  }
  return out + "</dl>\n";
}

}  // namespace

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                       u == '.' || u == '_' || u == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

namespace {

// The charts of the whole group; `sound` counts the archives in good order.
std::string group_section(std::string_view root, const std::vector<const ArchiveSummary*>& archives,
                          std::string_view title, std::size_t& sound) {
  struct Popular {
    const ArchiveSummary::Placed* profession = nullptr;
    int students = 0;
  };
  std::map<int, Popular> among_best;  // by catalogue index
  std::array<int, kStudyGrades> grades{};
  sound = 0;
  for (const ArchiveSummary* a : archives) {
    if (a->damage) continue;
    ++sound;
    if (a->study_grade >= 0 && a->study_grade < kStudyGrades) ++grades[static_cast<std::size_t>(a->study_grade)];
    for (const ArchiveSummary::Placed& p : a->best) {
      if (p.rank > kBestForGroup) break;
      Popular& entry = among_best[p.index];
      entry.profession = &p;
      ++entry.students;
    }
  }
  std::vector<std::pair<int, int>> popular;  // students, index
  for (const auto& [index, entry] : among_best) popular.emplace_back(entry.students, index);
  std::stable_sort(popular.begin(), popular.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (popular.size() > kGroupChartRows) popular.resize(kGroupChartRows);
  std::vector<Bar> bars;
  std::map<int, std::string> levels;
  for (const auto& [count, index] : popular) {
    const ArchiveSummary::Placed& p = *among_best[index].profession;
    bars.push_back({profession_text(index, *p.name), static_cast<double>(count), std::to_string(count),
                    level_colour(p.level), profession_href(root, index)});
    levels.emplace(p.level, *p.level_text);
  }
  std::string out = "<section class=\"grupo\">\n<h2>" + html_escape(title) + "</h2>\n<div class=\"graficos\">\n";
  out += "<div>\n" + horizontal_chart("Alunos com a profissão entre as suas cinco melhores (as " +
                                          std::to_string(kGroupChartRows) + " mais frequentes)",
                                      bars, popular.empty() ? 1 : popular.front().first);
  out += level_legend(levels) + "</div>\n";
  out += grade_chart(grades);
  out += "</div>\n</section>\n";
  return out;
}

std::string index_row(std::string_view root, const ArchiveSummary& a, const RosterRow* in_roster, bool roster) {
  std::string row = a.damage ? "<tr class=\"danificado\">" : "<tr>";
  row += link_cell(student_href(root, a.name), a.name);
  if (roster) row += cell(in_roster ? in_roster->name() : "") + cell(in_roster ? in_roster->group() : "");
  const std::time_t date = shown_date(a, in_roster);
  row += "<td class=\"num data\" data-v=\"" + std::to_string(date) + "\">" +
         html_escape(shown_date_text(a, in_roster)) + "</td>";
  if (a.damage) {
    row +=
        "<td></td><td class=\"num\" data-v=\"-1\"></td><td class=\"num\" data-v=\"-1\"></td><td></td><td></td>"
        "<td class=\"num\" data-v=\"-1\"></td>";
    row += "<td class=\"dano\">" + std::string(kDamaged) + ": " + html_escape(*a.damage) + "</td></tr>\n";
    return row;
  }
  row += cell(sex_text(a.sex));
  row += number_cell(a.school_level, std::to_string(a.school_level));
  row += number_cell(a.study_grade, std::to_string(a.study_grade));
  row += cell(mode_text(a.mode));
  if (a.best.empty()) {
    row += "<td>(nenhuma)</td><td class=\"num\" data-v=\"-1\"></td>";
  } else {
    const ArchiveSummary::Placed& best = a.best.front();
    row += link_cell(profession_href(root, best.index), profession_text(best.index, *best.name));
    row += number_cell(best.percent, percent_text(best.percent));
  }
  row += "<td>" + std::string(kSound) + "</td></tr>\n";
  return row;
}

// The address of the index under a query; no order and page 1 go unsaid.
std::string index_href(std::string_view root, const IndexQuery& q) {
  std::vector<std::string> parts;
  if (q.column >= 0) {
    parts.push_back("ordem=" + std::to_string(q.column));
    parts.push_back(std::string("sentido=") + (q.descending ? "desc" : "asc"));
  }
  if (!q.group.empty()) parts.push_back("turma=" + url_encode(q.group));
  if (!q.search.empty()) parts.push_back("busca=" + url_encode(q.search));
  if (q.page > 1) parts.push_back("pagina=" + std::to_string(q.page));
  std::string href = std::string(root) + "/";
  for (std::size_t i = 0; i < parts.size(); ++i) href += (i == 0 ? "?" : "&") + parts[i];
  return href;
}

std::string pager(std::string_view root, const IndexQuery& query, const IndexTable::Selection& s) {
  std::string out = "<p class=\"paginas\" data-tabela=\"arquivos\">Página " + std::to_string(s.page) + " de " +
                    std::to_string(s.pages);
  const auto link = [&](std::size_t page, std::string_view text) {
    IndexQuery q = query;
    q.page = page;
    return " <a href=\"" + html_escape(index_href(root, q)) + "\">" + std::string(text) + "</a>";
  };
  if (s.page > 1) out += link(1, "« primeira") + link(s.page - 1, "‹ anterior");
  if (s.page < s.pages) out += link(s.page + 1, "seguinte ›") + link(s.pages, "última »");
  return out + "</p>\n";
}

}  // namespace

namespace {

// Links to the index of each class, working without the script.
std::string group_filter(std::string_view root, const IndexTable& table, const IndexQuery& query) {
  std::string out = "<p class=\"turmas\">Turma:";
  const auto link = [&](const std::string& group, std::string_view text) {
    IndexQuery q;
    q.group = group;
    const bool current = class_key(group) == class_key(query.group);
    return std::string(" <a href=\"") + html_escape(index_href(root, q)) + "\"" +
           (current ? " aria-current=\"page\"" : "") + ">" + html_escape(text) + "</a>";
  };
  out += link("", "todas");
  for (const std::string& group : table.groups()) out += link(group, group);
  return out + "</p>\n";
}

}  // namespace

std::string index_page(std::string_view root, const IndexTable& table, const IndexQuery& query,
                       std::size_t rows_per_page, std::string_view directory, std::string_view notice) {
  const std::size_t total = table.archives().size();
  IndexQuery shown = query;
  if (shown.column < 0 || shown.column >= table.columns()) shown.column = -1;
  if (!table.with_roster()) shown.group.clear();
  shown.group = trimmed(shown.group);
  std::size_t in_class = total;
  if (!shown.group.empty()) {
    in_class = 0;
    for (std::size_t k = 0; k < total; ++k) in_class += table.in_group(k, shown.group) ? 1 : 0;
  }
  // A set that fits on one page is all on it, for the script to sort and
  // search; a word asked for in the address is left to the script too.
  const bool paged = in_class > rows_per_page;
  if (!paged) {
    shown.search.clear();
    shown.page = 1;
  }
  const IndexTable::Selection s = table.select(shown, paged ? rows_per_page : std::max<std::size_t>(in_class, 1));
  const IndexTable::MakeCharts make = [root](const std::vector<const ArchiveSummary*>& members,
                                             const std::string& group) {
    IndexTable::Charts made;
    made.html = group_section(
        root, members, group.empty() ? std::string("O grupo") : "A turma " + std::string(trimmed(group)), made.sound);
    return made;
  };
  const IndexTable::Charts& shown_charts = table.charts_of(shown.group, make);
  const std::string& charts = shown_charts.html;
  const std::size_t sound = shown_charts.sound;
  const std::size_t all_sound = shown.group.empty() ? sound : table.charts_of("", make).sound;

  std::string body;
  body.reserve(s.rows.size() * 460 + charts.size() + 4096);
  body += "<h1>Testes arquivados</h1>\n<p class=\"pasta\">" + html_escape(directory) + ": " + std::to_string(total) +
          (total == 1 ? " arquivo" : " arquivos") + ", " + std::to_string(all_sound) +
          (all_sound == 1 ? " íntegro" : " íntegros") + ".</p>\n";
  if (!notice.empty()) body += "<p class=\"retencao\">" + html_escape(notice) + "</p>\n";
  if (table.with_roster()) {
    body += group_filter(root, table, shown);
    if (!shown.group.empty()) {
      body += "<p class=\"turma\">Turma " + html_escape(shown.group) + ": " + std::to_string(in_class) +
              (in_class == 1 ? " arquivo" : " arquivos") + ", " + std::to_string(sound) +
              (sound == 1 ? " íntegro" : " íntegros") + ".</p>\n";
    }
  }
  body += charts;
  body +=
      "<p class=\"profissoes\"><a href=\"" + std::string(root) + "/profissao/\">Todas as profissões do catálogo</a>";
  // The class report of what the index shows: the class chosen, or all.
  const std::string report = std::string(root) + (shown.group.empty() ? std::string("/grupo.pdf")
                                                                      : "/grupo.pdf?turma=" + url_encode(shown.group));
  body += " · <a href=\"" + html_escape(report) + "\">Relatório " +
          (shown.group.empty() ? std::string("do grupo") : "da turma " + html_escape(shown.group)) + " (PDF)</a></p>\n";
  body += "<section>\n<h2>Os testes</h2>\n";
  body += search_box("arquivos", query.search);
  std::string attributes;
  if (!shown.group.empty()) attributes = " data-turma=\"" + html_escape(shown.group) + "\"";
  if (paged) {
    attributes +=
        " data-total=\"" + std::to_string(in_class) + "\" data-encontrados=\"" + std::to_string(s.matches) + "\"";
    if (shown.column >= 0) {
      attributes += " data-ordem=\"" + std::to_string(shown.column) + "\" data-sentido=\"" +
                    (shown.descending ? "desc" : "asc") + "\"";
    }
  }
  if (table.with_roster()) {
    body += table_head("arquivos",
                       {"Arquivo", "Nome", "Turma", "n:Data", "Sexo", "n:Escolaridade", "n:Grau de estudo", "Modo",
                        "Melhor profissão", "n:Sucesso (%)", "Estado"},
                       attributes, shown.column, shown.descending);
  } else {
    body += table_head("arquivos",
                       {"Nome", "n:Data", "Sexo", "n:Escolaridade", "n:Grau de estudo", "Modo", "Melhor profissão",
                        "n:Sucesso (%)", "Estado"},
                       attributes, shown.column, shown.descending);
  }
  for (std::size_t k = 0; k < s.rows.size(); ++k)
    body += index_row(root, *s.rows[k], s.roster_rows[k], table.with_roster());
  body += "</tbody></table>\n";
  if (paged) body += pager(root, shown, s);
  body += "</section>\n";
  return page(root, "Testes arquivados", body);
}

std::string professions_page(std::string_view root, const std::vector<const ArchiveSummary*>& archives) {
  std::map<int, std::pair<int, int>> counts;  // by index: among the five, among the twenty best
  for (const ArchiveSummary* a : archives) {
    if (a->damage) continue;
    for (const ArchiveSummary::Placed& p : a->best) {
      if (p.rank > kChartedProfessions) break;
      auto& [five, twenty] = counts[p.index];
      ++twenty;
      if (p.rank <= kBestForGroup) ++five;
    }
  }
  std::string body =
      "<h1>Profissões</h1>\n<p>As profissões do catálogo e quantos alunos as têm entre as suas cinco e "
      "entre as suas vinte melhores.</p>\n<section>\n" +
      search_box("profissoes");
  body += table_head("profissoes", {"n:Índice", "Profissão", "n:Entre as cinco melhores", "n:Entre as vinte melhores"});
  for (const CatalogueRow& row : catalogue_rows()) {
    const auto [five, twenty] = counts[row.index];
    body += "<tr>" + number_cell(row.index, std::to_string(row.index)) +
            link_cell(profession_href(root, row.index),
                      profession_text(row.index, row.head.substr(0, row.head.find('+')))) +
            number_cell(five, std::to_string(five)) + number_cell(twenty, std::to_string(twenty)) + "</tr>\n";
  }
  body += "</tbody></table>\n</section>\n";
  return page(root, "Profissões", body);
}

std::string several_page(std::string_view root, const std::string& asked, const std::vector<std::string>& names) {
  std::string body = "<h1>Mais de um teste</h1>\n<p>O nome " + html_escape(asked) +
                     " serve a mais de um teste deste diretório; escolha um:</p>\n<ul>";
  for (const std::string& name : names) {
    body += "<li><a href=\"" + html_escape(student_href(root, name)) + "\">" + html_escape(name) + "</a></li>";
  }
  return page(root, "Mais de um teste", body + "</ul>\n");
}

namespace {

std::string study_grade_section(std::string_view root, const ArchiveReport& r) {
  std::string out = "<section class=\"grau\">\n<h2>O grau de estudo</h2>\n<p>" +
                    html_escape(study_grade_line(r.study_grade)) + "</p>\n";
  if (r.removed_by_grade.empty()) {
    out += "<p>" + html_escape(study_grade_lines(r)[1]) + "</p>\n";
  } else {
    out +=
        "<table class=\"dados\">\n<caption>O que ele tirou das vinte primeiras no modo Capacidade</caption>\n"
        "<thead><tr><th scope=\"col\">Profissão</th><th scope=\"col\">Ficaria em</th>"
        "<th scope=\"col\">Tirada por</th></tr></thead>\n<tbody>\n";
    for (const GradeRemovedProfession& g : r.removed_by_grade)
      out +=
          "<tr>" +
          link_cell(profession_href(root, g.index) + "?aluno=" + url_encode(r.name), profession_text(g.index, g.name)) +
          number_cell(g.place, std::to_string(g.place) + "º") +
          cell(g.by == "minimo" ? "exige grau de estudo maior" : "filtro 151 a 187 (grau acima de 6)") + "</tr>\n";
    out += "</tbody></table>\n";
  }
  if (!r.will_first.empty()) {
    out +=
        "<table class=\"dados\">\n<caption>As cinco primeiras no modo Vontade (que conta o grau 9), das mesmas "
        "respostas</caption>\n<thead><tr><th scope=\"col\">Lugar</th><th scope=\"col\">Profissão</th>"
        "<th scope=\"col\">Sucesso (%)</th></tr></thead>\n<tbody>\n";
    for (const RankedProfession& p : r.will_first)
      out += "<tr>" + number_cell(p.rank, std::to_string(p.rank)) + cell(profession_text(p.index, p.name)) +
             number_cell(p.percent, percent_text(p.percent)) + "</tr>\n";
    out += "</tbody></table>\n";
  }
  return out + "</section>\n";
}

}  // namespace

std::string letter_page(std::string_view root, const Letter& letter) {
  std::string body = letter_html(letter);
  body += "<p class=\"baixar\"><a href=\"carta.pdf\" download>Baixar a carta em PDF (uma página A4)</a></p>\n";
  return page(root, letter.title, body);
}

std::string student_page(std::string_view root, const ArchiveReport& r) {
  std::string body = "<h1>" + html_escape(r.name) + "</h1>\n" + facts(r);
  if (r.damage) {
    body += "<p class=\"dano\">Este arquivo está danificado: " + html_escape(*r.damage) + "</p>\n";
    return page(root, r.name, body);
  }
  const std::string base = student_href(root, r);
  body += "<p class=\"baixar\">Baixar: <a href=\"" + html_escape(base) + "/pdf\" download>PDF</a> · <a href=\"" +
          html_escape(base) + "/csv\" download>CSV</a> · <a href=\"" + html_escape(base) +
          "/json\" download>JSON</a> · <a href=\"" + html_escape(base) +
          "/carta\">Carta para o aluno e a família</a></p>\n";
  body += "<p class=\"evolucao\"><a href=\"" + html_escape(base) +
          "/evolucao\">Evolução</a>: os testes do aluno em "
          "todos os anos e o que mudou</p>\n";
  if (r.rescored_differs) {
    body +=
        "<p class=\"aviso\">Atenção: calculadas de novo a partir das respostas, as pontuações não dão a mesma "
        "lista que as gravadas no arquivo; as razões abaixo vêm do novo cálculo.</p>\n";
  }
  body += "<section class=\"avaliacao\">\n<h2>Avaliação</h2>\n<p class=\"origem\">" +
          html_escape(assessment_heading(r.study_grade)) + "</p>\n";
  const std::string assessment = assessment_paragraph(r.assessment);
  body += assessment.empty() ? std::string("<p>Sem avaliação para este grau de estudo.</p>")
                             : "<blockquote><p>" + html_escape(assessment) + "</p></blockquote>";
  body += "\n</section>\n";
  body += study_grade_section(root, r);

  const std::vector<RankedProfession> best(
      r.ranked.begin(),
      r.ranked.begin() + static_cast<long>(std::min<std::size_t>(r.ranked.size(), kChartedProfessions)));
  std::vector<Bar> bars;
  double scale = 100;
  for (const RankedProfession& p : best) {
    bars.push_back({std::to_string(p.rank) + ". " + profession_text(p.index, p.name), p.percent,
                    percent_text(p.percent) + "%", level_colour(p.level),
                    profession_href(root, p.index) + "?aluno=" + url_encode(r.name)});
    scale = std::max(scale, static_cast<double>(p.percent));
  }
  body += "<section class=\"melhores\">\n<h2>As vinte melhores</h2>\n";
  body += best.empty()
              ? "<p>Nenhuma profissão classificada.</p>\n"
              : horizontal_chart("Sucesso (%) das vinte melhores profissões", bars, scale) + level_legend(best);
  const std::vector<std::string> groups = tied_group_lines(r);
  if (!groups.empty()) body += lines_paragraph("empatadas", groups);
  body += "</section>\n";
  body += signs_section(r);
  body += reasons_section(root, r);

  body += "<section class=\"lista\">\n<h2>Lista completa</h2>\n" + search_box("lista");
  body += table_head("lista", {"n:Lugar", "n:Índice", "Profissão", "n:Pontos", "n:Sucesso (%)", "Nível"});
  for (const RankedProfession& p : r.ranked) {
    body +=
        "<tr>" + number_cell(p.rank, std::to_string(p.rank)) + number_cell(p.index, std::to_string(p.index)) +
        link_cell(profession_href(root, p.index) + "?aluno=" + url_encode(r.name), profession_text(p.index, p.name)) +
        number_cell(p.score, score_text(p.score)) + number_cell(p.percent, percent_text(p.percent)) +
        cell(p.level_text) + "</tr>\n";
  }
  body += "</tbody></table>\n</section>\n";
  body += glossary_section();
  return page(root, r.name, body);
}

std::string profession_page(std::string_view root, const ProfessionView& profession,
                            const std::vector<const ArchiveSummary*>& archives, const ArchiveSummary* chosen,
                            const std::vector<std::string>& why, const Roster* roster) {
  const bool with_roster = roster && !roster->rows.empty();
  const std::string name = profession_text(profession.index, profession.name);
  std::string body = "<h1>" + html_escape(name) + "</h1>\n<p>Profissão n.º " + std::to_string(profession.index) +
                     " do catálogo.</p>\n";
  if (chosen) {
    body += "<section class=\"porque\" id=\"porque\">\n<h2>Porque: " + html_escape(chosen->name) +
            "</h2>\n<pre class=\"linhas\">";
    // The lines keep their indents, as the command line prints them.
    for (const std::string& line : why) body += html_escape(line) + "\n";
    body += "</pre>\n<p><a href=\"" + html_escape(student_href(root, chosen->name)) + "\">Ver o teste de " +
            html_escape(chosen->name) + "</a></p>\n</section>\n";
  }
  std::string rows;
  int count = 0;
  for (const ArchiveSummary* r : archives) {
    if (r->damage) continue;
    const ArchiveSummary::Placed* p = r->placed(profession.index);
    if (!p || p->rank > kChartedProfessions) continue;
    ++count;
    rows += "<tr>" + link_cell(student_href(root, r->name), r->name);
    if (with_roster) {
      const RosterRow* row = find_row(*roster, r->file_name);
      rows += cell(row ? std::string(row->name()) : std::string("(fora do cadastro)")) +
              cell(row ? std::string(row->group()) : std::string());
    }
    rows += number_cell(p->rank, std::to_string(p->rank)) + number_cell(p->percent, percent_text(p->percent)) +
            link_cell(profession_href(root, profession.index) + "?aluno=" + url_encode(r->name) + "#porque", "porque") +
            "</tr>\n";
  }
  body += "<section>\n<h2>Alunos que a têm entre as vinte melhores</h2>\n<p>" + std::to_string(count) +
          (count == 1 ? " aluno.</p>\n" : " alunos.</p>\n");
  body += search_box("alunos");
  body += (with_roster ? table_head("alunos", {"Arquivo", "Nome", "Turma", "n:Lugar", "n:Sucesso (%)", "Porque"})
                       : table_head("alunos", {"Aluno", "n:Lugar", "n:Sucesso (%)", "Porque"})) +
          rows + "</tbody></table>\n</section>\n";
  return page(root, name, body);
}

std::string not_found_page(std::string_view root) {
  return page(root, "Não encontrado",
              "<h1>Não encontrado</h1>\n<p>Não há nada neste endereço. <a href=\"" + std::string(root) +
                  "/\">Voltar à lista dos testes arquivados</a>.</p>\n");
}

std::string error_page(std::string_view root, std::string_view message) {
  return page(root, "Erro", "<h1>Erro</h1>\n<p>" + html_escape(message) + "</p>\n");
}

std::string evolution_page(std::string_view root, const std::string& who, const std::vector<HistorySitting>& sittings) {
  std::string body = "<h1>Evolução de " + html_escape(who) + "</h1>\n";
  body +=
      "<table id=\"testes\"><caption>Os testes, do mais antigo ao mais novo</caption>\n<thead><tr><th "
      "scope=\"col\">Ano</th><th scope=\"col\">Teste</th><th scope=\"col\">Data</th><th "
      "scope=\"col\">Turma</th></tr></thead>\n<tbody>\n";
  for (const HistorySitting& s : sittings) {
    body += "<tr>" + cell(s.year) + link_cell(student_href(root, s.report), s.report.file_name) +
            cell(day_first_date_text(s.report.date, s.report.date_has_time)) + cell(s.report.group) + "</tr>\n";
  }
  body += "</tbody></table>\n";
  for (std::size_t k = 1; k < sittings.size(); ++k) {
    const ArchiveReport& a = sittings[k - 1].report;
    const ArchiveReport& b = sittings[k].report;
    body += "<section class=\"mudanca\">\n<h2>De " + html_escape(sittings[k - 1].year) + " (" + html_escape(a.name) +
            ") para " + html_escape(sittings[k].year) + " (" + html_escape(b.name) + ")</h2>\n";
    if (a.damage || b.damage) {
      body += "<p>Um dos testes está danificado: nada a comparar.</p>\n</section>\n";
      continue;
    }
    const SittingChange c = compare_sittings(a, b);
    const auto list = [](const std::vector<std::string>& names) {
      std::string out = "<ol>";
      for (const std::string& n : names) out += "<li>" + html_escape(n) + "</li>";
      return out + "</ol>";
    };
    body += "<h3>As cinco primeiras então</h3>\n" + list(c.first_five_before) + "\n";
    body += "<h3>As cinco primeiras agora</h3>\n" + list(c.first_five_after) + "\n";
    body += "<p>Das " + std::to_string(c.ten_before) + " primeiras de então, " + std::to_string(c.stayed_in_ten) +
            (c.stayed_in_ten == 1 ? " continua" : " continuam") + " entre as dez primeiras.</p>\n";
    if (c.correlation) {
      char number[16];
      std::snprintf(number, sizeof number, "%.2f", *c.correlation);
      body += std::string("<p>Correlação das 180 respostas: ") + number + "</p>\n";
    } else {
      body += "<p>Correlação das 180 respostas: nenhuma (num dos testes as respostas são todas iguais).</p>\n";
    }
    if (c.moved.empty()) {
      body += "<p>Nenhuma resposta mudou " + std::to_string(kMovedAnswer) + " pontos ou mais.</p>\n";
    } else {
      body += "<table><caption>Respostas que mudaram " + std::to_string(kMovedAnswer) +
              " pontos ou mais</caption>\n<thead><tr><th scope=\"col\">Questão</th><th scope=\"col\">Texto</th><th "
              "scope=\"col\">Então</th><th scope=\"col\">Agora</th></tr></thead>\n<tbody>\n";
      for (const MovedAnswer& m : c.moved)
        body += "<tr>" + cell(std::to_string(m.question)) + cell(question_text(m.question)) +
                cell(std::to_string(m.before)) + cell(std::to_string(m.after)) + "</tr>\n";
      body += "</tbody></table>\n";
    }
    body += "</section>\n";
  }
  body += "<p class=\"nota\">" + html_escape(kInterestsChange) + "</p>\n";
  return page(root, "Evolução de " + who, body);
}

}  // namespace voctest::panel
