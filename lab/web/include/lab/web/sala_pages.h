#pragma once

// The counsellor's page of the lab as HTML and JSON, built from the
// students' states without a server. Every text from the roster is escaped.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "lab/web/codes_sheet.h"

namespace voctest::lab {

// A student's state in words: "não começou", "conectado", "pergunta 37 de
// 210", "resultados", "arquivado", "sem conexão desde 10:42".
std::string state_words(const lab::StudentState& state);
// Where the counts put a student, each in exactly one: "nao-iniciado",
// "em-teste", "sem-conexao", "arquivado".
const char* state_group(const lab::StudentState& state);
// The "Última sessão" cell: the start of a live one, or how the last ended.
std::string session_words(const lab::StudentState& state);

// Who holds a student's code: whether a browser does, and how often another
// browser was refused it while the sitting lasted.
struct CodeHold {
  bool held = false;
  int refused = 0;
  std::optional<std::chrono::system_clock::time_point> last_refused;
};

struct CounsellorView {
  std::string group;             // --turma, "" every class of the roster
  std::string students_address;  // what the students open
  std::vector<lab::StudentState> students;
  std::map<std::string, CodeHold> holds;  // by student
  std::string notice;                     // one line said above the list ("" none)
  // Students calling the counsellor, since when, until answered.
  std::map<std::string, std::chrono::system_clock::time_point> calls;
};

// What a student keeps once "Encerrar todos" ended their session.
struct EndedStudent {
  std::string student, name, group, keeps;
};
std::string ended_all_page(const std::vector<EndedStudent>& students);

// The message the counsellor's pages are pushed: the students, the calls, the notice.
std::string counsellor_update(const CounsellorView& view, std::chrono::system_clock::time_point now);

// The code's cell: "tem", "sem código", then whether a browser holds it and
// the attempts refused ("tem, em uso; 2 tentativas de outro navegador, a
// última às 10:42").
std::string code_words(bool has_code, const CodeHold& hold);

// The page: each student with their state, ending and archives, and the
// forms that end a session, make the missing codes or renew one.
std::string counsellor_page(const CounsellorView& view);

// What the page's script reads every few seconds to keep the list live.
std::string states_json(const std::vector<lab::StudentState>& students,
                        const std::map<std::string, CodeHold>& holds = {});

// The codes made just now, as a page (shown once: nothing keeps them).
std::string codes_page(const std::vector<CodeSlip>& slips, const std::string& students_address);

// A short page for a refusal or a mistake ("403", "Acesso negado", ...).
std::string message_page(const std::string& title, const std::string& text);

// The counsellor confirms that a student's kept test is thrown away.
std::string discard_page(const lab::StudentState& state);

}  // namespace voctest::lab
