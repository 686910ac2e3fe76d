#include "network/views.h"

#include <algorithm>
#include <map>

#include "content/catalogue.h"

namespace voctest::network {
namespace {

const char* kWhere =
    "($1 = 0 OR ano = $1) AND ($2 = '' OR dre = $2) AND ($3 = '' OR escola = $3) AND ($4 = '' OR turma = $4) "
    "AND ($5 = '' OR serie = $5) AND ($6 = 0 OR sexo = $6)";

pqxx::result run(pqxx::read_transaction& r, std::string sql, const std::string& child, const Scope& s) {
  for (std::size_t at; (at = sql.find("{where}")) != std::string::npos;) sql.replace(at, 7, kWhere);
  for (std::size_t at; (at = sql.find("{child}")) != std::string::npos;) sql.replace(at, 7, child);
  return r.exec_params(sql, s.year, s.dre, s.school, s.group, s.grade, s.sex);
}

// Counts of each category for each sibling of the group (the column
// `child` tells them apart), within the group above.
using Counts = std::map<std::string, std::map<std::string, long>>;
Counts counts(pqxx::read_transaction& r, const std::string& sql, const std::string& child, const Scope& above) {
  Counts out;
  for (const pqxx::row& row : run(r, sql, child, above))
    out[row[1].as<std::string>()][row[0].as<std::string>()] += row[2].is_null() ? 0 : row[2].as<long>();
  return out;
}

struct Family {
  bool has_above = false;
  Scope above;
  std::string child_column = "''";  // names the siblings within the group above
  std::string me;                   // the group's own value of that column
};

Family family_of(pqxx::read_transaction& r, const Scope& s) {
  Family f;
  f.above = s;
  f.has_above = true;
  if (s.sex != 0) {
    f.above.sex = 0;
    f.child_column = "sexo::text";
    f.me = std::to_string(s.sex);
  } else if (!s.group.empty()) {
    f.above.group.clear();
    f.child_column = "turma";
    f.me = s.group;
  } else if (!s.school.empty()) {
    f.above.school.clear();
    const pqxx::result d = r.exec_params("SELECT dre FROM rede.escolas WHERE inep = $1", s.school);
    f.above.dre = d.empty() ? "\x01" : d[0][0].as<std::string>();  // unreadable: nothing above either
    f.child_column = "escola";
    f.me = s.school;
  } else if (!s.dre.empty()) {
    f.above.dre.clear();
    f.child_column = "dre";
    f.me = s.dre;
  } else {
    f.has_above = false;
  }
  return f;
}

CountNode::Shown worse(CountNode::Shown a, CountNode::Shown b) {
  if (a == CountNode::Shown::small || b == CountNode::Shown::small) return CountNode::Shown::small;
  if (a == CountNode::Shown::complementary || b == CountNode::Shown::complementary)
    return CountNode::Shown::complementary;
  return CountNode::Shown::value;
}

// One category's figures: the group's count and the above's, suppressed.
struct Figure {
  CountNode mine, above;
};

Figure figure(const std::map<std::string, long>& by_sibling, const Family& f, int threshold) {
  Figure out;
  if (!f.has_above) {
    out.mine.count = by_sibling.empty() ? 0 : by_sibling.begin()->second;
    suppress(out.mine, threshold);
    return out;
  }
  CountNode& above = out.above;
  std::size_t me = by_sibling.size();
  for (const auto& [name, n] : by_sibling) {
    if (name == f.me) me = above.children.size();
    above.children.push_back({name, n, {}});
    above.count += n;
  }
  suppress(above, threshold);
  if (me < above.children.size()) out.mine = above.children[me];
  return out;
}

Cell count_cell(const CountNode& n, int threshold) {
  Cell c{cell_text(n, threshold), std::nullopt, std::nullopt};
  if (n.shown == CountNode::Shown::value) c.number = n.count;
  return c;
}

Cell share_cell(const CountNode& part, const CountNode& whole) {
  if (part.shown != CountNode::Shown::value || whole.shown != CountNode::Shown::value || whole.count <= 0)
    return {"", std::nullopt, std::nullopt};
  return {share_text(part.count, whole.count), std::nullopt,
          static_cast<double>(part.count) / static_cast<double>(whole.count)};
}

std::string profession_name(int index) {
  for (const content::CatalogueRow& row : content::catalogue_rows())
    if (row.index == index) return std::string(content::plain_name(row.head.substr(0, row.head.find('+'))));
  return "profissão " + std::to_string(index);
}

// A table of categories (`labels` in order; empty: the group's most
// frequent, up to `most`), each against the group above. `partition`: the
// categories (with "the rest") are a whole breakdown of the group's tests,
// so they are also suppressed as one.
ViewTable category_table(const std::string& id, const std::string& caption, const std::string& first_column,
                         const Counts& by_category, const Family& f, const CountNode& total,
                         const CountNode& above_total, int threshold,
                         std::vector<std::pair<std::string, std::string>> labels, bool partition,
                         std::size_t most = 10) {
  ViewTable t;
  t.id = id;
  t.caption = caption;
  t.columns = {first_column, "Testes", "Parte do grupo"};
  if (f.has_above) t.columns.insert(t.columns.end(), {"No grupo acima", "Parte no grupo acima"});
  if (labels.empty()) {
    std::vector<std::pair<long, std::string>> order;
    for (const auto& [category, by_sibling] : by_category) {
      const auto mine = f.has_above ? by_sibling.find(f.me) : by_sibling.begin();
      if (mine != by_sibling.end() && mine->second > 0) order.push_back({-mine->second, category});
    }
    std::sort(order.begin(), order.end());
    if (order.size() > most) order.resize(most);
    for (const auto& [n, category] : order) labels.push_back({category, category});
  }
  std::vector<Figure> figures;
  CountNode within = total;
  within.children.clear();
  long covered = 0;
  for (const auto& [category, label] : labels) {
    const auto found = by_category.find(category);
    figures.push_back(figure(found == by_category.end() ? std::map<std::string, long>{} : found->second, f, threshold));
    within.children.push_back({label, figures.back().mine.count, {}});
    covered += figures.back().mine.count;
  }
  if (partition) {
    within.children.push_back({"", std::max(0L, total.count - covered), {}});
    suppress(within, threshold);
    for (std::size_t k = 0; k < figures.size(); ++k)
      figures[k].mine.shown = worse(figures[k].mine.shown, within.children[k].shown);
  }
  for (std::size_t k = 0; k < figures.size(); ++k) {
    std::vector<Cell> row{{labels[k].second, std::nullopt, std::nullopt},
                          count_cell(figures[k].mine, threshold),
                          share_cell(figures[k].mine, total)};
    if (f.has_above) {
      row.push_back(count_cell(figures[k].above, threshold));
      row.push_back(share_cell(figures[k].above, above_total));
    }
    t.rows.push_back(std::move(row));
    t.links.emplace_back();
  }
  return t;
}

// The groups below this one, each with its sex breakdown.
ViewTable groups_table(pqxx::read_transaction& r, const Scope& s, CountNode& root, int threshold) {
  std::string child;
  std::string link_key;
  if (!s.school.empty()) {
    child = "turma";
    link_key = "escola=" + s.school + "&turma=";
  } else if (!s.dre.empty()) {
    child = "escola";
    link_key = "escola=";
  } else {
    child = "dre";
    link_key = "dre=";
  }
  ViewTable t;
  t.id = "grupos";
  t.caption = "Testes por grupo e sexo";
  t.columns = {"Grupo", "Testes", "Meninos", "Meninas", "Não informado"};
  std::map<std::string, std::size_t> at;
  std::vector<std::string> names;
  for (const pqxx::row& row :
       run(r, "SELECT {child}, sexo, sum(testes) FROM rede.resumo_grupos WHERE {where} GROUP BY 1, 2 ORDER BY 1, 2",
           child, s)) {
    const std::string name = row[0].as<std::string>();
    auto [place, added] = at.emplace(name, root.children.size());
    if (added) {
      root.children.push_back({name.empty() ? "(sem turma)" : name, 0, {}});
      root.children.back().children = {{"meninos", 0, {}}, {"meninas", 0, {}}, {"não informado", 0, {}}};
      names.push_back(name);
    }
    CountNode& group = root.children[place->second];
    const int sex = row[1].as<int>();
    const long n = row[2].as<long>();
    group.children[sex == 1 ? 0 : sex == 2 ? 1 : 2].count += n;
    group.count += n;
    root.count += n;
  }
  suppress_within(root, threshold);
  for (std::size_t k = 0; k < root.children.size(); ++k) {
    const CountNode& g = root.children[k];
    std::vector<Cell> row{{g.label, std::nullopt, std::nullopt}, count_cell(g, threshold)};
    for (const CountNode& sex : g.children) row.push_back(count_cell(sex, threshold));
    t.rows.push_back(std::move(row));
    // A class is the last level; one named "" cannot be asked for.
    t.links.push_back(child == "turma" && names[k].empty()
                          ? ""
                          : "ano=" + std::to_string(s.year) + "&" + link_key + names[k] +
                                (s.sex ? "&sexo=" + std::to_string(s.sex) : "") +
                                (s.grade.empty() ? "" : "&serie=" + s.grade));
  }
  return t;
}

}  // namespace

std::string share_text(long part, long whole) {
  if (whole <= 0) return "";
  const long tenths = (part * 1000 + whole / 2) / whole;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " %";
}

View build_view(pqxx::connection& c, Scope scope, int threshold) {
  pqxx::read_transaction r(c);
  if (scope.year == 0) scope.year = r.exec1("SELECT coalesce(max(ano), 0) FROM rede.resumo_grupos")[0].as<int>();
  if (!scope.school.empty()) scope.dre.clear();
  if (scope.school.empty()) scope.group.clear();
  View v;
  v.scope = scope;
  const std::string year = std::to_string(scope.year);
  v.title = !scope.group.empty()    ? "Turma " + scope.group + ", escola " + scope.school
            : !scope.school.empty() ? "Escola " + scope.school
            : !scope.dre.empty()    ? "DRE " + scope.dre
                                    : "Rede";
  if (scope.sex) v.title += scope.sex == 1 ? ", meninos" : ", meninas";
  if (!scope.grade.empty()) v.title += ", " + scope.grade;
  v.title += ", " + year;
  v.total.label = v.title;

  const Family f = family_of(r, scope);
  if (f.has_above) {
    const bool top = f.above.dre.empty() && f.above.school.empty() && f.above.group.empty() && !f.above.sex;
    v.above_title = scope.sex                ? "o mesmo grupo, os dois sexos"
                    : top                    ? "a rede"
                    : f.above.school.empty() ? "a DRE"
                                             : "a escola";
  }
  // The group's and the above's tests, suppressed as the other figures are.
  const Counts totals =
      counts(r, "SELECT {child}, 'total', sum(testes) FROM rede.resumo_grupos WHERE {where} GROUP BY 1", f.child_column,
             f.has_above ? f.above : scope);
  const auto total_of = totals.find("total");
  const Figure total =
      figure(total_of == totals.end() ? std::map<std::string, long>{} : total_of->second, f, threshold);
  v.total.shown = total.mine.shown;
  v.tables.push_back(groups_table(r, scope, v.total, threshold));
  if (v.total.shown != CountNode::Shown::value || v.total.count == 0) return v;

  const Scope& wide = f.has_above ? f.above : scope;
  {
    const Counts by = counts(
        r, "SELECT {child}, profissao::text, sum(entre_cinco) FROM rede.resumo_profissoes WHERE {where} GROUP BY 1, 2",
        f.child_column, wide);
    ViewTable t = category_table("profissoes", "Profissões mais frequentes entre as cinco primeiras", "Profissão", by,
                                 f, v.total, total.above, threshold, {}, false);
    for (auto& row : t.rows) row[0].text = profession_name(std::stoi(row[0].text));
    v.tables.push_back(std::move(t));
  }
  {
    const Counts by = counts(r,
                             "SELECT {child}, k::text, sum(n) FROM rede.resumo_grupos, unnest(primeiro_nivel) WITH "
                             "ORDINALITY AS u(n, k) WHERE {where} GROUP BY 1, 2",
                             f.child_column, wide);
    v.tables.push_back(
        category_table("niveis", "Nível da profissão em primeiro lugar", "Nível", by, f, v.total, total.above,
                       threshold, {{"1", "Superior"}, {"2", "Secundário"}, {"3", "Primário"}, {"4", "Geral"}}, true));
  }
  {
    const Counts by = counts(r,
                             "SELECT {child}, (k - 1)::text, sum(n) FROM rede.resumo_grupos, unnest(graus) WITH "
                             "ORDINALITY AS u(n, k) WHERE {where} GROUP BY 1, 2",
                             f.child_column, wide);
    std::vector<std::pair<std::string, std::string>> grades;
    for (int g = 0; g <= 9; ++g) grades.push_back({std::to_string(g), std::to_string(g)});
    v.tables.push_back(
        category_table("graus", "Grau de estudo", "Grau", by, f, v.total, total.above, threshold, grades, true));
  }
  {
    const Counts by =
        counts(r, "SELECT {child}, sinal, sum(testes) FROM rede.resumo_sinais WHERE {where} GROUP BY 1, 2",
               f.child_column, wide);
    v.tables.push_back(category_table("sinais", "Sinais nas respostas", "Sinal", by, f, v.total, total.above, threshold,
                                      {}, false, 50));
  }
  {
    // Across years: the tests of each year, and the students followed from
    // the year before whose first five stayed.
    Scope every = wide;
    every.year = 0;
    const Counts tests =
        counts(r, "SELECT {child}, ano::text, sum(testes) FROM rede.resumo_grupos WHERE {where} GROUP BY 1, 2",
               f.child_column, every);
    const Counts followed =
        counts(r, "SELECT {child}, ano::text, sum(seguidos) FROM rede.resumo_seguimento WHERE {where} GROUP BY 1, 2",
               f.child_column, every);
    const Counts kept =
        counts(r, "SELECT {child}, ano::text, sum(mantidos) FROM rede.resumo_seguimento WHERE {where} GROUP BY 1, 2",
               f.child_column, every);
    ViewTable t;
    t.id = "anos";
    t.caption = "Ao longo dos anos: alunos com teste no ano anterior cujas cinco primeiras ficaram as mesmas";
    t.columns = {"Ano", "Testes", "Alunos com teste no ano anterior", "Mesmas cinco primeiras", "Parte"};
    if (f.has_above) t.columns.push_back("Parte no grupo acima");
    static const std::map<std::string, long> none;
    auto of = [](const Counts& m, const std::string& k) -> const std::map<std::string, long>& {
      const auto at = m.find(k);
      return at == m.end() ? none : at->second;
    };
    for (const auto& [y, by_sibling] : tests) {
      const Figure n = figure(by_sibling, f, threshold);
      Figure fol = figure(of(followed, y), f, threshold), same = figure(of(kept, y), f, threshold);
      if (!f.has_above ? n.mine.count == 0 : !by_sibling.contains(f.me)) continue;
      // Those kept and those not are a breakdown of those followed.
      CountNode split{"", fol.mine.count, {{"", same.mine.count, {}}, {"", fol.mine.count - same.mine.count, {}}}};
      suppress(split, threshold);
      fol.mine.shown = worse(fol.mine.shown, split.shown);
      same.mine.shown = worse(same.mine.shown, split.children[0].shown);
      std::vector<Cell> row{{y, std::nullopt, std::nullopt},
                            count_cell(n.mine, threshold),
                            count_cell(fol.mine, threshold),
                            count_cell(same.mine, threshold),
                            share_cell(same.mine, fol.mine)};
      if (f.has_above) row.push_back(share_cell(same.above, fol.above));
      t.rows.push_back(std::move(row));
      t.links.emplace_back();
    }
    v.tables.push_back(std::move(t));
  }
  return v;
}

}  // namespace voctest::network
