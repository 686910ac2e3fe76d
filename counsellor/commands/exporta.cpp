// exporta [ALVO...]: the tests in CSV or JSON, for a spreadsheet or a script.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "archive_run.h"
#include "command.h"
#include "counsellor/archive_report.h"
#include "counsellor/export.h"
#include "counsellor/visible_text.h"
#include "counsellor/xlsx_export.h"

namespace {

struct Options {
  std::string format = "csv";
  std::string output;
  std::vector<std::string> targets;
  RosterChoice roster;
};

// A workbook is a zip written by one thread: the tests are read on every
// core first, without what only explanations need.
int run_xlsx(const Options& o, const std::vector<std::filesystem::path>& files, const Roster& roster,
             unsigned threads) {
  if (o.output.empty() || o.output == "-") {
    error("xlsx precisa de -o ARQUIVO");
    return kUsageError;
  }
  std::vector<ArchiveReport> reports(files.size());
  const int status = for_each_archive(files.size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report(files[k], {.keep_detail = false, .with_reasons = false});
    apply_roster(roster, r);
    r.reasons.clear();
    r.reasons.shrink_to_fit();
    if (r.damage) {
      std::string message = r.file_name + ": " + *r.damage;
      reports[k] = std::move(r);
      return message;
    }
    reports[k] = std::move(r);
    return std::nullopt;
  });
  if (const auto failure = write_xlsx(o.output, reports, [](const std::string& cut) { error(cut); })) {
    error(*failure);
    return kDamagedInput;
  }
  return status;
}

// Whether -o names a terminal (/dev/tty, a pty): opened only to ask when
// it is a character device.
bool is_terminal(const std::string& output) {
  struct stat st;
  if (::stat(output.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const int fd = ::open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

// The export as a terminal may show it: the control characters of names
// (an escape sequence retitles the window or rewrites what is shown)
// written out as lista does, line by line, the line ends kept.
void make_visible(std::vector<std::string>& pieces) {
  for (std::string& piece : pieces) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t at = 0; at < piece.size();) {
      std::size_t end = piece.find('\n', at);
      const bool line_end = end != std::string::npos;
      if (!line_end) end = piece.size();
      const bool crlf = line_end && end > at && piece[end - 1] == '\r';
      out += visible_text(std::string_view(piece).substr(at, end - at - (crlf ? 1 : 0)));
      if (crlf) out += '\r';
      if (line_end) out += '\n';
      at = end + (line_end ? 1 : 0);
    }
    piece = std::move(out);
  }
}

int run_exporta(const Options& o, unsigned threads) {
  const auto all = archives_of(o.targets);
  if (!all) return kDamagedInput;
  const auto roster = roster_of(roster_dir_of(o.targets), o.roster);
  if (!roster) return kDamagedInput;
  const auto files = std::make_optional(in_group(*all, *roster, o.roster.group));
  // Each test is read and written out by the same core and then let go:
  // a school of thousands is never held in memory all at once.
  if (o.format == "xlsx") return run_xlsx(o, *files, *roster, threads);
  const bool json = o.format == "json";
  const CsvDialect dialect = o.format == "csv-pt" ? CsvDialect::portuguese : CsvDialect::standard;
  std::vector<std::string> parts(files->size());
  const int status = for_each_archive(files->size(), threads, "exportando", [&](std::size_t k) -> ArchiveOutcome {
    ArchiveReport r = read_archive_report((*files)[k], {.keep_detail = false, .with_reasons = json});
    apply_roster(*roster, r);
    parts[k] = json ? json_object(r) : csv_rows(r, dialect);
    if (r.damage) return r.file_name + ": " + *r.damage;
    return std::nullopt;
  });
  std::vector<std::string> pieces;
  if (json) {
    pieces.push_back(json_array(parts));
  } else {
    pieces.reserve(parts.size() + 1);
    pieces.push_back(csv_header(dialect));
    for (std::string& p : parts) pieces.push_back(std::move(p));
  }
  const bool to_standard_output = o.output.empty() || o.output == "-";
  if (to_standard_output ? ::isatty(STDOUT_FILENO) == 1 : is_terminal(o.output)) make_visible(pieces);
  if (to_standard_output) {
    for (const std::string& p : pieces) std::cout.write(p.data(), static_cast<std::streamsize>(p.size()));
    std::cout.flush();
    return std::cout ? status : kDamagedInput;
  }
  return written_or_said(o.output, pieces) ? status : kDamagedInput;
}

}  // namespace

Command add_exporta(CLI::App& app, const unsigned& threads) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand("exporta", "os testes em CSV, XLSX ou JSON, para planilha ou programa");
  sub->add_option("--formato", o->format,
                  "csv (padrão), csv-pt (planilha em português: BOM, \";\", vírgula decimal), xlsx (com -o) ou json")
      ->type_name("csv|csv-pt|xlsx|json")
      ->check(CLI::IsMember({"csv", "csv-pt", "xlsx", "json"}).description(""));
  sub->add_option("-o", o->output, "arquivo de saída (padrão: a saída padrão)");
  sub->add_option("ALVO", o->targets, "um diretório ou os nomes dos testes (padrão: o diretório atual)");
  add_roster_options(sub, o->roster);
  return {sub, [o, &threads] { return run_exporta(*o, threads); }};
}
