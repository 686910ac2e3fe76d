#include "lab/web/sala_pages.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/state_record.h"
#include "content/study_profile_data.h"
#include "panel/panel_pages.h"
#include "reports/visible_text.h"

namespace voctest::lab {

using namespace panel;
using namespace reports;

namespace {

std::string clock_text(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&s, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

std::string version_words(const std::string& version) {
  if (version == "acessivel") return "acessível";
  return version;
}

std::string ending_words(const std::string& how) {
  if (how == "saiu") return "terminou o teste";
  if (how == "professor") return "encerrada pelo professor";
  if (how == "espera") return "sem conexão até o fim da espera";
  if (how == "servidor") return "servidor desligado";
  return how;
}

std::string head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html_escape(title) + "</title>\n<link rel=\"stylesheet\" href=\"/sala.css\">\n";
}

// The archives of a student as links to the panel's page of each.
std::string archive_links(const lab::StudentState& s) {
  std::string out;
  for (const std::string& name : s.archives) {
    if (!out.empty()) out += ", ";
    out += "<a href=\"/painel/aluno/" + url_encode(name) + "\">" + html_escape(name) + "</a>";
  }
  return out;
}

CodeHold hold_of(const std::map<std::string, CodeHold>& holds, const std::string& student) {
  const auto it = holds.find(student);
  return it == holds.end() ? CodeHold{} : it->second;
}

}  // namespace

std::string code_words(bool has_code, const CodeHold& hold) {
  std::string out = has_code ? "tem" : "sem código";
  if (hold.held) out += ", em uso";
  if (hold.refused > 0) {
    out += "; " + std::to_string(hold.refused) +
           (hold.refused == 1 ? " tentativa de outro navegador" : " tentativas de outro navegador");
    if (hold.last_refused) out += (hold.refused == 1 ? ", às " : ", a última às ") + clock_text(*hold.last_refused);
  }
  return out;
}

namespace {

// A test under way kept on the server: the terminal's, or the form's answers.
bool has_kept_test(const lab::StudentState& s) {
  return s.phase == lab::StudentState::Phase::kept ||
         (!s.live && s.version == "acessivel" && s.phase == lab::StudentState::Phase::question);
}

}  // namespace

std::string state_words(const lab::StudentState& state) {
  using Phase = lab::StudentState::Phase;
  switch (state.phase) {
    case Phase::not_started:
      return "não começou";
    case Phase::connected:
      if (state.program == "tarvelin") return "no logotipo";
      if (state.program == "dalvo1") return "no menu";
      return "conectado";
    case Phase::question:
      return (state.resuming ? "voltando à pergunta " : "pergunta ") + std::to_string(state.question) + " de " +
             std::to_string(content::kStudyQuestions + base::kAptitudeQuestions);
    case Phase::results:
      return "nos resultados";
    case Phase::archived:
      return "arquivado";
    case Phase::dropped:
      return state.dropped_since ? "sem conexão desde " + clock_text(*state.dropped_since) : "sem conexão";
    case Phase::kept:
      return "guardado para continuar, pergunta " + std::to_string(state.question) + " de 210";
  }
  return "";
}

const char* state_group(const lab::StudentState& state) {
  using Phase = lab::StudentState::Phase;
  switch (state.phase) {
    case Phase::not_started:
      return "nao-iniciado";
    case Phase::dropped:
      return "sem-conexao";
    case Phase::archived:
      return state.live ? "em-teste" : "arquivado";
    default:
      return "em-teste";
  }
}

std::string session_words(const lab::StudentState& state) {
  if (state.live && state.started) return "começou às " + clock_text(*state.started);
  return ending_words(state.last_ending);
}

namespace {

std::int64_t epoch_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

nlohmann::json optional_time(const std::optional<std::chrono::system_clock::time_point>& t) {
  return t ? nlohmann::json(epoch_seconds(*t)) : nlohmann::json(nullptr);
}

std::string shown_name(const lab::StudentState& s) { return s.name.empty() ? s.archive : s.name; }

}  // namespace

std::string counsellor_page(const CounsellorView& view) {
  std::string out = head("Laboratório: página do professor");
  out += "<script src=\"/professor.js\" defer></script>\n</head>\n<body class=\"professor\">\n<main>\n";
  out += "<div class=\"topo\">\n<h1>Laboratório" +
         (view.group.empty() ? std::string() : ": turma " + html_escape(view.group)) + "</h1>\n";
  out += "<p>Endereço para os alunos: <strong>" + html_escape(view.students_address) + "</strong></p>\n";
  out +=
      "<form method=\"post\" action=\"/professor/codigos\" class=\"novos\">\n"
      "<label for=\"formato\">Códigos para quem ainda não tem</label>\n"
      "<select id=\"formato\" name=\"formato\"><option value=\"pagina\">nesta página</option>"
      "<option value=\"pdf\">papéis para recortar (PDF)</option><option value=\"csv\">planilha (CSV)</option>"
      "</select>\n<button type=\"submit\">Fazer os códigos</button>\n"
      "<span class=\"nota\">Cada código aparece uma vez só. Reimprimir o papel de um aluno faz um código novo, e o "
      "antigo deixa de valer.</span>\n</form>\n";
  out +=
      "<form method=\"post\" action=\"/professor/encerrar-todos\" class=\"todos\">\n"
      "<input type=\"checkbox\" id=\"confirmo\" name=\"confirmo\" value=\"sim\" required>\n"
      "<label for=\"confirmo\">Fim da aula: confirmo</label>\n"
      "<button type=\"submit\">Encerrar todos</button>\n</form>\n</div>\n";
  // Always there, so that the feed can show a notice that comes later (a full disk) and hide it again.
  out += "<p class=\"aviso\" id=\"aviso-lab\" role=\"alert\"" + std::string(view.notice.empty() ? " hidden" : "") +
         ">" + html_escape(view.notice) + "</p>\n";
  out +=
      "<section id=\"chamados\" aria-labelledby=\"titulo-chamados\" hidden>\n"
      "<h2 id=\"titulo-chamados\">Chamando o professor</h2>\n<ul></ul>\n</section>\n";
  out += "<div class=\"filtros\">\n<p id=\"resumo\" role=\"status\" aria-live=\"polite\"></p>\n";
  std::vector<std::string> groups;
  for (const lab::StudentState& s : view.students) {
    if (std::find(groups.begin(), groups.end(), s.group) == groups.end()) groups.push_back(s.group);
  }
  out += "<label for=\"filtro-turma\">Turma</label>\n<select id=\"filtro-turma\"><option value=\"\">todas</option>";
  for (const std::string& g : groups) {
    out += "<option value=\"" + html_escape(g) + "\">" + html_escape(g.empty() ? "(sem turma)" : g) + "</option>";
  }
  out +=
      "</select>\n<label for=\"filtro-estado\">Estado</label>\n<select id=\"filtro-estado\">"
      "<option value=\"\">todos</option><option value=\"em-teste\">em teste</option>"
      "<option value=\"sem-conexao\">sem conexão</option><option value=\"arquivado\">com teste arquivado</option>"
      "<option value=\"nao-iniciado\">não começaram</option></select>\n"
      "<label for=\"ordem\">Ordem</label>\n<select id=\"ordem\"><option value=\"lista\">do cadastro</option>"
      "<option value=\"nome\">nome</option><option value=\"estado\">estado</option>"
      "<option value=\"turma\">turma</option><option value=\"tecla\">última tecla</option></select>\n</div>\n";
  out +=
      "<table id=\"alunos\">\n<caption class=\"so-leitor\">Alunos da turma e o estado de cada um, atualizado "
      "sozinho</caption>\n"
      "<thead><tr><th scope=\"col\">Aluno</th><th scope=\"col\">Turma</th><th scope=\"col\">Arquivo</th>"
      "<th scope=\"col\">Código</th><th scope=\"col\">Estado</th><th scope=\"col\">Versão</th>"
      "<th scope=\"col\">Última sessão</th><th scope=\"col\">Minutos</th><th scope=\"col\">Testes arquivados</th>"
      "<th scope=\"col\">Ações</th></tr></thead>\n<tbody>\n";
  int position = 0;
  for (const lab::StudentState& s : view.students) {
    const std::string key = html_escape(s.student);
    const CodeHold hold = hold_of(view.holds, s.student);
    const std::string name = html_escape(shown_name(s));
    out += "<tr data-aluno=\"" + key + "\" data-turma=\"" + html_escape(s.group) + "\" data-grupo=\"" + state_group(s) +
           "\" data-ordem=\"" + std::to_string(position++) + "\"><th scope=\"row\">" + name + "</th><td>" +
           html_escape(s.group) + "</td><td>" + html_escape(s.archive) + "</td><td class=\"codigo\">" +
           html_escape(code_words(s.has_code, hold)) + "</td><td class=\"estado\">" + html_escape(state_words(s)) +
           "</td><td class=\"versao\">" + version_words(s.version) + "</td><td class=\"final\">" +
           html_escape(session_words(s)) + "</td><td class=\"tempo\"></td><td class=\"arquivos\">" + archive_links(s) +
           "</td><td class=\"acoes\">";
    out += "<form method=\"post\" action=\"/professor/encerrar\"><input type=\"hidden\" name=\"aluno\" value=\"" + key +
           "\"><button type=\"submit\" class=\"encerrar\"" + (s.live ? "" : " disabled") +
           " aria-label=\"Encerrar a sessão de " + name + "\">Encerrar</button></form> ";
    // Shown while the student has a test kept to resume (the page's script follows it).
    out += std::string("<form method=\"post\" action=\"/professor/descartar\" class=\"descartar\"") +
           (has_kept_test(s) ? "" : " hidden") + "><input type=\"hidden\" name=\"aluno\" value=\"" + key +
           "\"><button type=\"submit\" aria-label=\"Descartar o teste guardado de " + name +
           "\">Descartar</button></form> ";
    out += "<form method=\"post\" action=\"/professor/reimprimir\"><input type=\"hidden\" name=\"aluno\" value=\"" +
           key + "\"><button type=\"submit\" aria-label=\"Código novo para " + name + "\">Código novo</button></form> ";
    // A student who moved to another computer: the code is freed for it.
    out += "<form method=\"post\" action=\"/professor/liberar\"><input type=\"hidden\" name=\"aluno\" value=\"" + key +
           "\"><button type=\"submit\" class=\"liberar\"" + (hold.held ? "" : " disabled") +
           " aria-label=\"Liberar o código de " + name + " para outro computador\">Liberar o código</button></form>";
    out += "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  out += "<p class=\"rodape\">Os testes terminados abrem no <a href=\"/painel/\">painel da turma</a>.</p>\n";
  out += "</main>\n</body>\n</html>\n";
  return out;
}

namespace {

nlohmann::json student_json(const lab::StudentState& s, const std::map<std::string, CodeHold>& holds) {
  nlohmann::json archives = nlohmann::json::array();
  for (const std::string& a : s.archives) archives.push_back({{"nome", a}, {"url", "/painel/aluno/" + url_encode(a)}});
  return {{"aluno", s.student},
          {"nome", shown_name(s)},
          {"turma", s.group},
          {"estado", lab::phase_name(s.phase)},
          {"grupo", state_group(s)},
          {"texto", state_words(s)},
          {"ao_vivo", s.live},
          {"retomando", s.resuming},
          {"guardado", has_kept_test(s)},
          {"versao", version_words(s.version)},
          {"final", session_words(s)},
          {"inicio", optional_time(s.started)},
          {"ultima_tecla", optional_time(s.last_key)},
          {"codigo", code_words(s.has_code, hold_of(holds, s.student))},
          {"em_uso", hold_of(holds, s.student).held},
          {"arquivos", archives}};
}

}  // namespace

std::string states_json(const std::vector<lab::StudentState>& students, const std::map<std::string, CodeHold>& holds) {
  nlohmann::json list = nlohmann::json::array();
  for (const lab::StudentState& s : students) list.push_back(student_json(s, holds));
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string counsellor_update(const CounsellorView& view, std::chrono::system_clock::time_point now) {
  nlohmann::json list = nlohmann::json::array();
  for (const lab::StudentState& s : view.students) list.push_back(student_json(s, view.holds));
  nlohmann::json calls = nlohmann::json::array();
  for (const auto& [student, since] : view.calls) {
    std::string name = student;
    for (const lab::StudentState& s : view.students) {
      if (s.student == student) name = shown_name(s);
    }
    calls.push_back({{"aluno", student}, {"nome", name}, {"desde", epoch_seconds(since)}, {"hora", clock_text(since)}});
  }
  return nlohmann::json{
      {"tipo", "estado"}, {"agora", epoch_seconds(now)}, {"alunos", list}, {"chamados", calls}, {"aviso", view.notice}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ended_all_page(const std::vector<EndedStudent>& students) {
  std::string out = head("Sessões encerradas") +
                    "</head>\n<body class=\"professor\">\n<main>\n<h1>Sessões encerradas</h1>\n"
                    "<p>Todas as sessões foram encerradas. Cada aluno fica com:</p>\n"
                    "<table id=\"encerrados\">\n<thead><tr><th scope=\"col\">Aluno</th><th scope=\"col\">Turma</th>"
                    "<th scope=\"col\">Fica com</th></tr></thead>\n<tbody>\n";
  for (const EndedStudent& s : students) {
    out += "<tr data-aluno=\"" + html_escape(s.student) + "\"><th scope=\"row\">" + html_escape(s.name) + "</th><td>" +
           html_escape(s.group) + "</td><td>" + html_escape(s.keeps) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n<p><a href=\"/professor\">Voltar à lista</a></p>\n</main>\n</body>\n</html>\n";
  return out;
}

std::string codes_page(const std::vector<CodeSlip>& slips, const std::string& students_address) {
  std::string out = head("Códigos novos") + "</head>\n<body class=\"professor\">\n<main>\n<h1>Códigos novos</h1>\n";
  if (slips.empty()) {
    out += "<p>Todos os alunos já têm código. Para trocar o de um aluno, use «Código novo» na lista.</p>\n";
  } else {
    out += "<p>Anote ou imprima agora: estes códigos não serão mostrados de novo. Os alunos abrem <strong>" +
           html_escape(students_address) + "</strong>.</p>\n";
    out +=
        "<table>\n<thead><tr><th scope=\"col\">Aluno</th><th scope=\"col\">Turma</th><th scope=\"col\">Arquivo</th>"
        "<th scope=\"col\">Código</th></tr></thead>\n<tbody>\n";
    for (const CodeSlip& s : slips) {
      out += "<tr><th scope=\"row\">" + html_escape(s.name) + "</th><td>" + html_escape(s.group) + "</td><td>" +
             html_escape(s.archive) + "</td><td class=\"codigo\">" + html_escape(printed_code(s.code)) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
  }
  out += "<p><a href=\"/professor\">Voltar à lista</a></p>\n</main>\n</body>\n</html>\n";
  return out;
}

std::string discard_page(const lab::StudentState& s) {
  const std::string who = html_escape(s.name.empty() ? s.archive : s.name);
  return head("Descartar o teste guardado") + "</head>\n<body class=\"professor\">\n<main>\n<h1>Descartar o teste de " +
         who + "?</h1>\n<p>As respostas guardadas (" + html_escape(state_words(s)) +
         ") serão apagadas, e o mesmo código começará o teste do início. Isto não se desfaz.</p>\n"
         "<form method=\"post\" action=\"/professor/descartar\"><input type=\"hidden\" name=\"aluno\" value=\"" +
         html_escape(s.student) +
         "\"><input type=\"hidden\" name=\"confirmar\" value=\"sim\"><button "
         "type=\"submit\">Descartar</button></form>\n"
         "<p><a href=\"/professor\">Voltar à lista sem descartar</a></p>\n</main>\n</body>\n</html>\n";
}

std::string message_page(const std::string& title, const std::string& text) {
  return head(title) + "</head>\n<body>\n<main>\n<h1>" + html_escape(title) + "</h1>\n<p>" + html_escape(text) +
         "</p>\n</main>\n</body>\n</html>\n";
}

}  // namespace voctest::lab
