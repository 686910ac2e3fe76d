#pragma once

// What the subcommands of tarvelin-relatorio share: how each is added and
// run, the exit statuses, the messages on standard error, and how the
// counsellor names archives on the command line.

#include <CLI/CLI.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "school/roster.h"

namespace voctest::counsellor {

constexpr int kOk = 0;
constexpr int kDamagedInput = 1;
constexpr int kUsageError = 2;
constexpr const char* kProgram = "tarvelin-relatorio";

// A subcommand as main sees it: CLI11's part, which holds its options, and
// what runs once they are parsed.
struct Command {
  CLI::App* app;
  std::function<int()> run;
};

// Each adds its subcommand and options to `app`. `threads` (the global -j)
// is read when the command runs.
Command add_lista(CLI::App& app, const unsigned& threads);
Command add_mostra(CLI::App& app);
Command add_porque(CLI::App& app);
Command add_exporta(CLI::App& app, const unsigned& threads);
Command add_pdf(CLI::App& app, const unsigned& threads);
Command add_grupo(CLI::App& app, const unsigned& threads);
Command add_painel(CLI::App& app);
Command add_alunos(CLI::App& app);
Command add_importa(CLI::App& app);
Command add_carta(CLI::App& app, const unsigned& threads);
Command add_privacidade(CLI::App& app);
Command add_envia(CLI::App& app);

// "tarvelin-relatorio: message" on standard error. Like print_lines, it
// shows control characters and bytes that are not UTF-8 as escapes: names
// come from files and arguments, and must not drive the terminal.
void error(const std::string& message);

// Says so and returns false unless `dir` is a directory.
bool is_directory_or_say_so(const std::string& dir);
// Writes an output file (counsellor/output_file.h); when it cannot be
// written, says why and returns false.
bool written_or_said(const std::filesystem::path& file, const std::vector<std::string>& pieces);

// The directory that output goes to, made (with its parents) when missing.
bool output_directory_or_say_so(const std::string& dir);

// NOME as the counsellor types it: with or without ".krk", in any case, in
// the current directory unless it names a path.
std::filesystem::path archive_path(const std::string& name);

// Archives named on the command line (none: the current directory);
// directories give all of theirs. Nothing when a directory cannot be read,
// which has been said.
std::optional<std::vector<std::filesystem::path>> archives_of(const std::vector<std::string>& targets);

// --alunos FILE (the roster; DIR/alunos.csv without it) and, with
// `group`, --turma T (only the tests of that class).
struct RosterChoice {
  std::string file;
  std::string group;
  std::string year;  // --ano: "2026" or "2025/2026"
};
void add_roster_options(CLI::App* sub, RosterChoice& choice, bool group = true);
// --ano A: only the tests of that school year.
void add_year_option(CLI::App* sub, RosterChoice& choice);

// The roster for the archives of `dir` as chosen, its bad lines said on
// standard error; nothing when the file given cannot be read (said too).
std::optional<school::Roster> roster_of(const std::filesystem::path& dir, const RosterChoice& choice);

// With --turma T: whether some row of the roster is of class T ("9B" finds
// "9.ºB"). When none is, says so, naming the classes there are.
bool group_known_or_say_so(const school::Roster& roster, const RosterChoice& choice);

// The directory whose roster names the targets: the first directory among
// them, else the first archive's own (the current one without targets).
std::filesystem::path roster_dir_of(const std::vector<std::string>& targets);

// Whether a roster row without a test belongs to the year --ano asks for
// (every row without --ano; none without a school year in `ano` with it).
bool row_in_year(const school::RosterRow& row, const std::string& year);

// The files that --turma keeps (all of them without it).
// With `year`, also only those of that school year: the roster's `ano`,
// else the directory's name when it is a year, else the file's date.
std::vector<std::filesystem::path> in_group(std::vector<std::filesystem::path> files, const school::Roster& roster,
                                            const std::string& group, const std::string& year = "");

// The tests a command works on, each with the roster that names it. A
// directory gives its archives under its roster and, when it is a school's
// top with a directory per year (DIR/2025/, DIR/2026/, each with its
// roster), every year's archives under that year's roster; --alunos FILE
// stands for the roster of the directory named. Archives named one by one
// go under the roster of roster_dir_of.
struct ClassTests {
  std::deque<school::Roster> rosters;        // one per directory read
  std::vector<std::filesystem::path> dirs;   // the directory of each roster
  std::vector<std::filesystem::path> files;  // every archive, in the directories' order
  std::vector<std::size_t> roster_index;     // files[k]'s roster
  const school::Roster& roster_of(std::size_t k) const { return rosters[roster_index[k]]; }
  bool has_rows() const;
};
// Reads them, saying the rosters' bad lines; nothing when a directory or a
// roster given cannot be read, which has been said.
std::optional<ClassTests> class_tests(const std::vector<std::string>& targets, const RosterChoice& choice);
// With --turma T: whether some roster's row is of class T; said when none is.
bool group_known_or_say_so(const ClassTests& tests, const RosterChoice& choice);
// The tests --turma and --ano keep, as places in `files`.
std::vector<std::size_t> chosen_tests(const ClassTests& tests, const RosterChoice& choice);
// The roster rows of --turma and --ano that no archive of theirs matches,
// directory by directory in file order.
std::vector<const school::RosterRow*> rows_without_test(const ClassTests& tests, const RosterChoice& choice);

// Who the archive's student is across files (pseudonym.h student_key): the
// roster row's id when it has one, else the archive's name.
std::string student_key_of(const school::Roster& roster, const std::string& archive);

// Writes down a file just written with students' data in the outputs log of
// `class_dir` (outputs_log.h): its path ("-" the standard output), the
// sha256 of its bytes, the subcommand and the students by their
// pseudonyms. Says why and returns false when it cannot: an output that
// is not in the log is a failure, not a success.
bool logged_output(const std::filesystem::path& class_dir, const std::filesystem::path& file, const std::string& sha256,
                   const std::string& subcommand, const std::vector<std::string>& student_keys);

// Finishes any erasure that a crash left half done (privacy.h), in the
// state of the current directory and of every path among `args`, before a
// subcommand reads the files it spans; says what it did.
void finish_interrupted_erasures(const std::vector<std::string>& args);

void print_lines(const std::vector<std::string>& lines);
void print_line(const std::string& line);

}  // namespace voctest::counsellor
