// `tarvelin-sala codigos`.
#include <unistd.h>

#include <iostream>
#include <set>
#include <stdexcept>

#include "lab/codes.h"
#include "lab/web/codes_sheet.h"
#include "lab/web/sala_server.h"
#include "school/roster.h"
#include "school/tool_state.h"

namespace voctest::lab {

using namespace school;

int run_codes(const CodesRequest& request) {
  std::string error;
  const std::optional<Roster> roster = load_roster(request.dir, request.roster_file, error);
  if (!roster) {
    std::cerr << "tarvelin-sala: " << error << "\n";
    return 1;
  }
  if (roster->rows.empty()) {
    std::cerr << "tarvelin-sala: o cadastro " << (request.roster_file.empty() ? kRosterFile : request.roster_file)
              << " não tem alunos em " << request.dir << "\n";
    return 1;
  }
  if (!request.group.empty()) {
    std::set<std::string> groups;
    bool any = false;
    for (const RosterRow& row : roster->rows) {
      any |= group_matches(row.group(), request.group);
      if (!row.group().empty()) groups.insert(std::string(row.group()));
    }
    if (!any) {
      std::string named;
      for (const std::string& g : groups) named += (named.empty() ? "" : ", ") + g;
      std::cerr << "tarvelin-sala: nenhum aluno da turma " << request.group << " no cadastro"
                << (named.empty() ? std::string() : " (turmas: " + named + ")") << "\n";
      return 2;
    }
  }
  const bool to_stdout = request.output.empty() || request.output == "-";
  if (to_stdout && request.format == "pdf" && isatty(STDOUT_FILENO)) {
    std::cerr << "tarvelin-sala: um PDF não se mostra no terminal; use -o ARQUIVO\n";
    return 2;
  }
  lab::CodeBook book(request.dir);
  const std::vector<CodeSlip> slips = make_class_codes(book, *roster, request.group);
  try {
    const std::string bytes =
        request.format == "pdf" ? codes_pdf(slips, students_address(request.address.host, request.address.port, false))
                                : codes_csv(slips);
    // Logged before it is written: a log line for a file that then failed
    // names nothing, a sheet out without its line would be lost to an erasure.
    if (!slips.empty())
      log_codes_sheet(request.dir, *roster, slips, to_stdout ? "-" : request.output, bytes, "sala codigos");
    if (to_stdout) {
      std::cout << bytes << std::flush;
      if (!std::cout) throw std::runtime_error("não foi possível gravar a saída padrão");
    } else {
      // The codes open the students' tests: the file is the owner's alone.
      write_private_file(request.output, bytes);
    }
  } catch (const std::exception& e) {
    // Codes nobody saw open nothing: forgotten, the next run makes them again.
    std::vector<std::string> made;
    for (const CodeSlip& s : slips) made.push_back(archive_key(s.archive));
    book.remove(made);
    std::cerr << "tarvelin-sala: " << e.what() << "; nenhum código foi feito\n";
    return 1;
  }
  std::cerr << "tarvelin-sala: " << slips.size() << (slips.size() == 1 ? " código novo" : " códigos novos")
            << (slips.empty() ? " (todos os alunos já têm código)" : "") << "\n";
  return 0;
}

}  // namespace voctest::lab
