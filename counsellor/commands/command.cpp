#include "command.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/state_record.h"
#include "reports/archive_report.h"
#include "reports/privacy.h"
#include "reports/visible_text.h"
#include "school/archive_files.h"
#include "school/output_file.h"
#include "school/outputs_log.h"
#include "school/pseudonym.h"
#include "school/school.h"
#include "school/text_match.h"
#include "school/tool_state.h"

namespace voctest::counsellor {

using namespace base;
using namespace reports;
using namespace school;

namespace fs = std::filesystem;

void error(const std::string& message) { std::cerr << kProgram << ": " << visible_text(message) << "\n"; }

bool is_directory_or_say_so(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  error(dir + " não é um diretório");
  return false;
}

bool written_or_said(const fs::path& file, const std::vector<std::string>& pieces) {
  const auto failure = write_output_file(file, pieces);
  if (failure) error(*failure);
  return !failure;
}

bool output_directory_or_say_so(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found) {
    error(dir + " não é um diretório");
    return false;
  }
  try {
    make_private_directories(dir);
  } catch (const std::system_error& e) {
    error("não foi possível criar o diretório " + dir + ": " + std::strerror(e.code().value()));
    return false;
  }
  return true;
}

fs::path archive_path(const std::string& name) {
  fs::path path(name);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !fs::is_directory(path, ec)) return path;
  const std::string file = path.filename().string();
  const std::size_t length = kArchiveExtension.size();
  const bool has_extension =
      file.size() > length && fold_for_matching(file.substr(file.size() - length)) == kArchiveExtension;
  if (!has_extension) path += std::string(kArchiveExtension);
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return path;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = fold_for_matching(path.filename().string());
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (fold_for_matching(e.path().filename().string()) == wanted) return e.path();
  }
  return path;  // missing: the report says so
}

std::optional<std::vector<fs::path>> archives_of(const std::vector<std::string>& targets) {
  std::vector<fs::path> files;
  for (const std::string& t : targets.empty() ? std::vector<std::string>{"."} : targets) {
    std::error_code ec;
    if (fs::is_directory(t, ec)) {
      try {
        for (fs::path& f : archive_files(t)) files.push_back(std::move(f));
      } catch (const fs::filesystem_error& e) {
        error("não foi possível ler o diretório " + t + ": " + std::strerror(e.code().value()));
        return std::nullopt;
      }
    } else {
      files.push_back(archive_path(t));
    }
  }
  return files;
}

void print_line(const std::string& line) { std::cout << visible_text(line) << "\n"; }

void print_lines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) print_line(l);
}

void add_roster_options(CLI::App* sub, RosterChoice& choice, bool group) {
  sub->add_option("--alunos", choice.file, "o cadastro dos alunos (padrão: alunos.csv no diretório dos testes)")
      ->type_name("ARQUIVO");
  if (group) sub->add_option("--turma", choice.group, "só os testes desta turma do cadastro")->type_name("TURMA");
}

std::optional<Roster> roster_of(const fs::path& dir, const RosterChoice& choice) {
  std::string failure;
  std::optional<Roster> roster = load_roster(dir, choice.file, failure);
  if (!roster) {
    error(failure);
    return std::nullopt;
  }
  for (const std::string& n : roster->notices) error(n);
  for (const std::string& p : roster->problems) error(p);
  return roster;
}

bool group_known_or_say_so(const Roster& roster, const RosterChoice& choice) {
  if (trimmed(choice.group).empty()) return true;
  if (std::any_of(roster.rows.begin(), roster.rows.end(),
                  [&](const RosterRow& row) { return group_matches(row.group(), choice.group); }))
    return true;
  const std::vector<std::string> groups = roster_groups(roster);
  std::string message = "a turma " + choice.group + " não está no cadastro";
  if (roster.rows.empty()) {
    message += " (não há cadastro com alunos: " + (choice.file.empty() ? std::string(kRosterFile) : choice.file) + ")";
  } else if (groups.empty()) {
    message += "; nenhuma linha tem turma";
  } else {
    message += "; as turmas do cadastro são: ";
    for (std::size_t k = 0; k < groups.size(); ++k) message += (k > 0 ? ", " : "") + groups[k];
  }
  error(message);
  return false;
}

fs::path roster_dir_of(const std::vector<std::string>& targets) {
  std::error_code ec;
  for (const std::string& t : targets) {
    if (fs::is_directory(t, ec)) return t;
  }
  if (targets.empty()) return ".";
  const fs::path first = archive_path(targets.front());
  return first.has_parent_path() ? first.parent_path() : fs::path(".");
}

std::vector<fs::path> in_group(std::vector<fs::path> files, const Roster& roster, const std::string& group,
                               const std::string& year) {
  if (!group.empty()) {
    std::erase_if(files, [&](const fs::path& f) {
      const RosterRow* row = find_row(roster, f.filename().string());
      return !row || !group_matches(row->group(), group);
    });
  }
  if (!year.empty()) {
    std::erase_if(files, [&](const fs::path& f) { return !year_matches(school_year_of(f, roster), year); });
  }
  return files;
}

bool row_in_year(const RosterRow& row, const std::string& year) {
  return year.empty() || (row.school_year() && year_matches(*row.school_year(), year));
}

void add_year_option(CLI::App* sub, RosterChoice& choice) {
  sub->add_option("--ano", choice.year, "só os testes deste ano escolar (2026 ou 2025/2026)")
      ->type_name("ANO")
      ->check([](const std::string& text) {
        return parse_school_year(text) ? std::string() : std::string("não é um ano escolar: ") + text;
      });
}

bool ClassTests::has_rows() const {
  return std::any_of(rosters.begin(), rosters.end(), [](const Roster& r) { return !r.rows.empty(); });
}

std::optional<ClassTests> class_tests(const std::vector<std::string>& targets, const RosterChoice& choice) {
  ClassTests tests;
  const auto add_directory = [&](const fs::path& dir, const std::string& roster_file) {
    auto roster = roster_of(dir, {roster_file, "", ""});
    if (!roster) return false;
    tests.rosters.push_back(std::move(*roster));
    tests.dirs.push_back(dir);
    return true;
  };
  std::vector<std::string> names;
  for (const std::string& t : targets.empty() ? std::vector<std::string>{"."} : targets) {
    std::error_code ec;
    if (!fs::is_directory(t, ec)) {
      names.push_back(t);
      continue;
    }
    std::vector<fs::path> dirs{t};
    for (fs::path& y : year_directories(t)) dirs.push_back(std::move(y));
    for (std::size_t k = 0; k < dirs.size(); ++k) {
      const auto files = archives_of({dirs[k].string()});
      if (!files || !add_directory(dirs[k], k == 0 ? choice.file : "")) return std::nullopt;
      for (const fs::path& f : *files) {
        tests.files.push_back(f);
        tests.roster_index.push_back(tests.rosters.size() - 1);
      }
    }
  }
  if (!names.empty()) {
    const auto files = archives_of(names);
    if (!files || !add_directory(roster_dir_of(names), choice.file)) return std::nullopt;
    for (const fs::path& f : *files) {
      tests.files.push_back(f);
      tests.roster_index.push_back(tests.rosters.size() - 1);
    }
  }
  return tests;
}

bool group_known_or_say_so(const ClassTests& tests, const RosterChoice& choice) {
  if (trimmed(choice.group).empty() || tests.rosters.size() == 1) {
    return tests.rosters.empty() || group_known_or_say_so(tests.rosters.front(), choice);
  }
  for (const Roster& roster : tests.rosters) {
    if (std::any_of(roster.rows.begin(), roster.rows.end(),
                    [&](const RosterRow& row) { return group_matches(row.group(), choice.group); }))
      return true;
  }
  // The message names the classes of every year's roster.
  Roster all;
  for (const Roster& roster : tests.rosters) all.rows.insert(all.rows.end(), roster.rows.begin(), roster.rows.end());
  return group_known_or_say_so(all, choice);
}

std::vector<std::size_t> chosen_tests(const ClassTests& tests, const RosterChoice& choice) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < tests.files.size(); ++k) {
    if (!in_group({tests.files[k]}, tests.roster_of(k), choice.group, choice.year).empty()) out.push_back(k);
  }
  return out;
}

std::vector<const RosterRow*> rows_without_test(const ClassTests& tests, const RosterChoice& choice) {
  std::vector<const RosterRow*> out;
  for (std::size_t r = 0; r < tests.rosters.size(); ++r) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < tests.files.size(); ++k) {
      if (tests.roster_index[k] == r) names.push_back(tests.files[k].filename().string());
    }
    // A row without `ano` in a year's directory is of that year.
    const std::optional<SchoolYear> dir_year = directory_year(tests.dirs[r]);
    for (const RosterRow* row : rows_without_archive(tests.rosters[r], names)) {
      const std::optional<SchoolYear> year = row->school_year() ? row->school_year() : dir_year;
      if (group_matches(row->group(), choice.group) &&
          (choice.year.empty() || (year && year_matches(*year, choice.year))))
        out.push_back(row);
    }
  }
  return out;
}

std::string student_key_of(const Roster& roster, const std::string& archive) {
  if (const RosterRow* row = find_row(roster, archive)) return student_key(*row);
  return student_key("", archive);
}

bool logged_output(const fs::path& class_dir, const fs::path& file, const std::string& sha256,
                   const std::string& subcommand, const std::vector<std::string>& student_keys) {
  try {
    log_output(class_dir, file, sha256, subcommand, student_keys);
    return true;
  } catch (const std::system_error& e) {
    error("não foi possível registrar a saída " + file.string() + " no registro de saídas: " + e.what() + ": " +
          std::strerror(e.code().value()));
  } catch (const std::exception& e) {
    error("não foi possível registrar a saída " + file.string() + " no registro de saídas: " + e.what());
  }
  return false;
}

void finish_interrupted_erasures(const std::vector<std::string>& args) {
  std::vector<fs::path> states;
  std::vector<std::string> candidates{"."};
  candidates.insert(candidates.end(), args.begin(), args.end());
  for (const std::string& a : candidates) {
    std::error_code ec;
    const auto status = fs::status(a, ec);
    if (ec || !fs::exists(status)) continue;
    const fs::path dir = fs::is_directory(status) ? fs::path(a) : fs::absolute(a).parent_path();
    const fs::path state = tool_state_directory(dir);
    if (std::find(states.begin(), states.end(), state) != states.end()) continue;
    states.push_back(state);
    try {
      if (finish_pending_erasure(dir)) error("uma exclusão que tinha sido interrompida foi concluída agora");
    } catch (const std::system_error& e) {
      error("uma exclusão interrompida ainda não pôde ser concluída: " + std::string(e.what()) + ": " +
            std::strerror(e.code().value()));
    } catch (const std::exception& e) {
      error(std::string("uma exclusão interrompida ainda não pôde ser concluída: ") + e.what());
    }
  }
}

}  // namespace voctest::counsellor
