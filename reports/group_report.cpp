#include "reports/group_report.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "base/parallel.h"
#include "base/state_record.h"
#include "reports/export.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "school/archive_files.h"
#include "school/text_match.h"

namespace voctest::reports {

using namespace school;

using namespace base;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChartRows = 20;

std::string without_extension(std::string name) {
  const std::size_t length = kArchiveExtension.size();
  if (name.size() > length && fold_for_matching(name.substr(name.size() - length)) == kArchiveExtension)
    name.resize(name.size() - length);
  return name;
}

}  // namespace

GroupMember group_member(const ArchiveReport& r) {
  GroupMember m;
  m.file_name = r.file_name;
  m.name = r.in_roster && !r.full_name.empty() ? r.full_name : r.name;
  m.group = r.group;
  m.date = r.date;
  m.study_grade = r.study_grade;
  m.damage = r.damage;
  for (const RankedProfession& p : r.ranked) {
    if (p.rank > kGroupCountedPlaces) break;
    m.best.push_back(p);
  }
  return m;
}

GroupMember group_member(const RosterRow& row) {
  GroupMember m;
  m.name = row.name().empty() ? without_extension(std::string(row.archive())) : std::string(row.name());
  m.group = row.group();
  m.date = row.date();
  return m;
}

std::vector<GroupMember> members_without_archive(const Roster& roster, const std::vector<std::string>& archive_names,
                                                 const std::string& group) {
  std::vector<GroupMember> members;
  for (const RosterRow* row : rows_without_archive(roster, archive_names)) {
    if (group_matches(row->group(), group)) members.push_back(group_member(*row));
  }
  return members;
}

GroupSummary summarise_group(std::vector<GroupMember> members) {
  GroupSummary s;
  std::map<int, ProfessionCount> counts;  // by catalogue index
  for (const GroupMember& m : members) {
    if (m.file_name.empty()) {
      ++s.without_test;
      continue;
    }
    if (m.damage) {
      ++s.damaged;
      continue;
    }
    ++s.tests;
    if (m.study_grade >= 0 && m.study_grade < kGroupGrades) ++s.grades[static_cast<std::size_t>(m.study_grade)];
    for (const RankedProfession& p : m.best) {
      ProfessionCount& c = counts[p.index];
      c.index = p.index;
      c.name = profession_name(p);
      c.level = p.level;
      ++c.students;
    }
  }
  for (auto& [index, c] : counts) s.among_best.push_back(std::move(c));
  std::stable_sort(s.among_best.begin(), s.among_best.end(),
                   [](const ProfessionCount& a, const ProfessionCount& b) { return a.students > b.students; });

  // The classes by their key, each written as the first of its students given writes it.
  struct Keyed {
    std::string key;
    GroupMember member;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(members.size());
  std::map<std::string, std::string> spelling;  // by key
  for (GroupMember& m : members) {
    std::string key = class_key(m.group);
    s.by_class = s.by_class || !key.empty();
    spelling.emplace(key, trimmed(m.group));
    keyed.push_back({std::move(key), std::move(m)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key.empty() != b.key.empty()) return b.key.empty();  // without a class: last
    const int order = compare_natural(a.key, b.key);
    if (order != 0) return order < 0;
    if (a.key != b.key) return a.key < b.key;
    if (natural_less(a.member.name, b.member.name)) return true;
    if (natural_less(b.member.name, a.member.name)) return false;
    return natural_less(a.member.file_name, b.member.file_name);
  });
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k == 0 || (s.by_class && keyed[k].key != keyed[k - 1].key)) s.classes.push_back({spelling[keyed[k].key], {}});
    s.classes.back().members.push_back(std::move(keyed[k].member));
  }
  return s;
}

std::string shown_directory(const fs::path& dir) {
  std::error_code ec;
  fs::path shown = fs::absolute(dir, ec).lexically_normal();
  if (ec) return dir.filename().string();
  // "/escola/9B/" is normalised with an empty last part.
  if (shown.filename().empty()) shown = shown.parent_path();
  const std::string name = shown.filename().string();
  return name.empty() ? shown.string() : name;
}

std::string class_file_name(const std::string& stem, const std::string& group) {
  if (trimmed(group).empty()) return stem + ".pdf";
  std::string safe;
  for (const char c : trimmed(group)) {
    const auto u = static_cast<unsigned char>(c);
    const bool kept = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                      c == '-' || c == '_' || c == '.';
    safe += kept ? c : '_';
  }
  return stem + "-" + safe + ".pdf";
}

std::string group_file_name(const std::string& group) { return class_file_name("grupo", group); }

namespace {

constexpr Rgb kGradeColour{0.12, 0.37, 0.66};
constexpr Rgb kGrey{0.4, 0.4, 0.4};
constexpr Rgb kDamageColour{0.65, 0.12, 0.12};

std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A step for the scale's lines that gives at most ten of them: 1, 2, 5, 10, 20, 50, ...
int scale_step(int most) {
  for (int base = 1;; base *= 10) {
    for (const int m : {1, 2, 5}) {
      if (most <= base * m * 10) return base * m;
    }
  }
}

std::string group_title(const GroupTitle& t) {
  return t.group.empty() ? std::string("Teste vocacional: relatório do grupo")
                         : "Teste vocacional: relatório da turma " + visible_text(trimmed(t.group));
}

void head(PdfWriter& pdf, const GroupSummary& s, const GroupTitle& t) {
  pdf.heading(group_title(t), 1, 18, 6);
  pdf.paragraph("Diretório: " + visible_text(t.directory) +
                    "        Gerado em: " + date_text(t.made != 0 ? t.made : std::time(nullptr)),
                11, true);
  std::string line = counted(s.tests, "teste", "testes");
  if (s.damaged > 0)
    line += ", e " + counted(s.damaged, "arquivo danificado", "arquivos danificados") + " fora dos gráficos";
  if (s.without_test > 0)
    line += "; " + counted(s.without_test, "aluno do cadastro", "alunos do cadastro") + " sem teste";
  pdf.paragraph(line + ".", 10, false, 0, 12);
}

// Horizontal bars of the professions most often among the five best, as
// the student's chart draws its twenty: coloured by level, the legend below.
void professions_chart(PdfWriter& pdf, const GroupSummary& s) {
  pdf.heading("Profissões mais frequentes entre as cinco melhores", 2, 13, 2);
  pdf.paragraph("Quantos alunos a têm entre as suas cinco primeiras (e que parte dos testes): as " +
                    std::to_string(kChartRows) + " mais frequentes.",
                9, false, 0, 6);
  const std::size_t rows = std::min(kChartRows, s.among_best.size());
  if (rows == 0) {
    pdf.paragraph("Nenhuma profissão classificada.", 10, false, 0, 12);
    return;
  }
  const int step = scale_step(s.among_best.front().students);
  const int full = std::max(step, (s.among_best.front().students + step - 1) / step * step);
  std::vector<LevelBar> bars;
  for (std::size_t k = 0; k < rows; ++k) {
    const ProfessionCount& p = s.among_best[k];
    const long share = std::lround(100.0 * p.students / std::max(1, s.tests));
    bars.push_back({visible_text(p.name), static_cast<double>(p.students),
                    std::to_string(p.students) + " (" + std::to_string(share) + " %)", p.level});
  }
  level_bars(pdf, bars, full, step, 60);
  pdf.paragraph("Os números do gráfico:", 9, true, 0, 2);
  std::vector<std::vector<std::string>> figures;
  for (std::size_t k = 0; k < rows; ++k) {
    const ProfessionCount& p = s.among_best[k];
    const long share = std::lround(100.0 * p.students / std::max(1, s.tests));
    figures.push_back({visible_text(p.name), std::to_string(p.students), std::to_string(share) + " %"});
  }
  pdf.table({{0, 190}, {195, 60}, {260, 80}}, {"Profissão", "Alunos", "Dos testes"}, figures, 8);
  pdf.skip(16);
}

// A column per study grade, its number of students on top.
void grades_chart(PdfWriter& pdf, const GroupSummary& s) {
  constexpr double kColumn = 34;
  constexpr double kBarHeight = 110;
  pdf.need(kBarHeight + 70);
  pdf.heading("Grau de estudo dos alunos (0 a 9)", 2, 13, 16);
  const int most = std::max(1, *std::max_element(s.grades.begin(), s.grades.end()));
  const double base = pdf.y() + kBarHeight;
  for (int g = 0; g < kGroupGrades; ++g) {
    const int n = s.grades[static_cast<std::size_t>(g)];
    const double h = kBarHeight * n / most;
    const double x = kMargin + g * kColumn;
    cairo_set_source_rgb(pdf.cr(), kGradeColour.r, kGradeColour.g, kGradeColour.b);
    cairo_rectangle(pdf.cr(), x + 4, base - h, kColumn - 8, h);
    cairo_fill(pdf.cr());
    const double nh = pdf.prepare(std::to_string(n), 8);
    pdf.draw_at(x + (kColumn - pdf.last_width()) / 2, base - h - nh - 1);
    pdf.prepare(std::to_string(g), 9, true);
    pdf.draw_at(x + (kColumn - pdf.last_width()) / 2, base + 2);
  }
  pdf.set_y(base + 22);
  pdf.paragraph("Os números do gráfico:", 9, true, 0, 2);
  std::vector<std::vector<std::string>> figures;
  for (int g = 0; g < kGroupGrades; ++g)
    figures.push_back({std::to_string(g), std::to_string(s.grades[static_cast<std::size_t>(g)])});
  pdf.table({{0, 80}, {85, 60}}, {"Grau de estudo", "Alunos"}, figures, 8);
  pdf.skip(12);
}

// The columns of a student's line: x from the margin and width.
struct Column {
  double x;
  double width;
};
constexpr std::array<Column, 7> kColumns{{{0, 104}, {107, 36}, {146, 48}, {197, 24}, {224, 88}, {315, 88}, {406, 89}}};
constexpr std::array<const char*, 7> kHeads{"Nome",         "Turma",        "Data",        "Grau",
                                            "1ª profissão", "2ª profissão", "3ª profissão"};
constexpr double kCellSize = 8;
constexpr double kLinePad = 3;

struct Cell {
  std::string text;
  Rgb colour{0, 0, 0};
  bool spans = false;  // over the three professions' columns
};

// The height of a line of cells: a name that wraps makes the whole line taller.
double line_height(PdfWriter& pdf, const std::vector<Cell>& cells, bool bold, std::vector<PdfText>* laid = nullptr) {
  double h = 0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const double width = cells[c].spans ? kTextWidth - kColumns[c].x : kColumns[c].width;
    PdfText text = pdf.text(cells[c].text, kCellSize, bold, width);
    h = std::max(h, PdfWriter::height(text));
    if (laid) laid->push_back(std::move(text));
  }
  return h + kLinePad;
}

// A line of cells laid out together, a table row of header or data cells.
void line(PdfWriter& pdf, const std::vector<Cell>& cells, bool bold, bool shaded,
          const std::function<void()>& on_new_page) {
  std::vector<PdfText> laid;
  const double h = line_height(pdf, cells, bold, &laid);
  if (!pdf.fits(h)) {
    pdf.new_page();
    on_new_page();
  }
  if (shaded) {
    cairo_set_source_rgb(pdf.cr(), 0.94, 0.94, 0.94);
    cairo_rectangle(pdf.cr(), kMargin - 2, pdf.y() - 1, kTextWidth + 4, h - 1);
    cairo_fill(pdf.cr());
  }
  const char* cell_tag = bold ? "TH" : "TD";
  pdf.begin_tag("TR");
  for (std::size_t c = 0; c < cells.size(); ++c) {
    pdf.begin_tag(cell_tag);
    pdf.draw(laid[c], kMargin + kColumns[c].x, pdf.y(), cells[c].colour);
    pdf.end_tag(cell_tag);
  }
  pdf.end_tag("TR");
  pdf.skip(h);
}

std::vector<Cell> member_cells(const GroupMember& m) {
  std::vector<Cell> cells{{visible_text(m.name)},
                          {m.group.empty() ? std::string("—") : visible_text(trimmed(m.group))},
                          {m.date ? date_text(*m.date, false) : std::string("—")},
                          {m.file_name.empty() || m.damage ? std::string("—") : std::to_string(m.study_grade)}};
  if (m.file_name.empty()) {
    cells.push_back({"sem arquivo", kGrey, true});
  } else if (m.damage) {
    cells.push_back({visible_text(m.file_name) + " danificado: " + visible_text(*m.damage), kDamageColour, true});
  } else if (m.best.empty()) {
    cells.push_back({"nenhuma profissão classificada", kGrey, true});
  } else {
    for (std::size_t k = 0; k < m.best.size() && k < kGroupLinePlaces; ++k)
      cells.push_back({visible_text(profession_name(m.best[k]))});
  }
  return cells;
}

// How many students' lines are drawn between two returns of their memory to the system.
constexpr std::size_t kLinesBetweenTrims = 2000;

// `owned`, when given, is `s` itself, whose students go as their lines are drawn.
void students(PdfWriter& pdf, const GroupSummary& s, GroupSummary* owned) {
  pdf.need(80);
  pdf.heading("Os alunos", 2, 13, 6);
  if (s.classes.empty()) {
    pdf.paragraph("Nenhum teste arquivado.", 10);
    return;
  }
  std::vector<Cell> heads;
  for (const char* head : kHeads) heads.push_back({head});
  std::size_t drawn = 0;
  for (std::size_t c = 0; c < s.classes.size(); ++c) {
    const ClassList& list = s.classes[c];
    const std::string title =
        s.by_class ? (list.group.empty() ? std::string("Sem turma") : "Turma " + visible_text(list.group)) : "";
    auto table_head = [&](bool continued) {
      if (!title.empty()) {
        const std::string text =
            title +
            (continued ? " (continuação)" : ": " + counted(static_cast<int>(list.members.size()), "aluno", "alunos"));
        if (continued) {
          pdf.paragraph(text, 11, true, 0, 4);
        } else {
          pdf.heading(text, 3, 11, 4);
        }
      }
      line(pdf, heads, true, false, [] {});
    };
    // A class's table whole on one page where it fits on one: on the next
    // when it does not fit below the cursor; else its heading with its first lines.
    double whole = pdf.prepare("X", 11, true) + 4 + line_height(pdf, heads, true);
    for (const GroupMember& m : list.members) whole += line_height(pdf, member_cells(m), false);
    const bool fits_a_page = whole <= kPageHeight - 2 * kMargin;
    pdf.need(fits_a_page ? whole : 60);
    pdf.begin_tag("Table");
    table_head(false);
    bool shaded = false;
    for (std::size_t k = 0; k < list.members.size(); ++k) {
      line(pdf, member_cells(list.members[k]), false, shaded, [&] { table_head(true); });
      shaded = !shaded;
      // A school's students give back what they hold while cairo's record
      // of the lines grows, so that the two do not add up.
      if (owned) {
        owned->classes[c].members[k] = GroupMember{};
        if (++drawn % kLinesBetweenTrims == 0) ::malloc_trim(0);
      }
    }
    pdf.end_tag("Table");
    pdf.skip(10);
  }
}

}  // namespace

namespace {

std::string draw_group_pdf(const GroupSummary& summary, GroupSummary* owned, const GroupTitle& title) {
  std::string out;
  PdfWriter pdf(out, {.title = group_title(title)});
  pdf.set_footer(
      "Teste vocacional: " +
      (title.group.empty() ? std::string("grupo") : "turma " + visible_text(std::string(trimmed(title.group)))) +
      " de " + visible_text(title.directory));
  head(pdf, summary, title);
  professions_chart(pdf, summary);
  grades_chart(pdf, summary);
  students(pdf, summary, owned);
  pdf.finish();
  return out;
}

}  // namespace

std::string group_pdf(const GroupSummary& summary, const GroupTitle& title) {
  return draw_group_pdf(summary, nullptr, title);
}

std::string group_pdf(GroupSummary&& summary, const GroupTitle& title) {
  return draw_group_pdf(summary, &summary, title);
}

std::string group_pdf_of_directory(const fs::path& dir, const Roster& roster, const std::string& group,
                                   unsigned threads) {
  std::vector<fs::path> files = archive_files(dir);
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const fs::path& f : files) names.push_back(f.filename().string());
  if (!trimmed(group).empty()) {
    std::erase_if(files, [&](const fs::path& f) {
      const RosterRow* row = find_row(roster, f.filename().string());
      return !row || !group_matches(row->group(), group);
    });
  }
  std::vector<GroupMember> members(files.size());
  parallel_for(files.size(), threads, [&](std::size_t k) {
    ArchiveReport r = read_archive_report(files[k], {.keep_detail = false, .with_reasons = false});
    apply_roster(roster, r);
    members[k] = group_member(r);
  });
  for (GroupMember& m : members_without_archive(roster, names, group)) members.push_back(std::move(m));
  // The threads' whole reports are gone: what they took goes back to the
  // system before cairo's share of the drawing comes on top of it.
  ::malloc_trim(0);
  return group_pdf(summarise_group(std::move(members)), {shown_directory(dir), group});
}

}  // namespace voctest::reports
