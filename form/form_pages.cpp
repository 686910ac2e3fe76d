#include "form/form_pages.h"

#include <array>
#include <charconv>
#include <string>

#include "base/cp850.h"
#include "content/assessment_texts.h"
#include "content/education_levels.h"
#include "content/questionnaire_texts.h"
#include "reports/archive_report.h"
#include "reports/letter.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "scoring/ranking.h"
#include "web/server.h"

namespace voctest::form {

using namespace reports;
using namespace base;
using namespace content;
using namespace scoring;

namespace {

constexpr std::string_view kTitle = "Teste vocacional";

std::string document(std::string_view title, std::string_view body) {
  std::string html = R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";
  html += html_escape(title);
  html += "</title>\n<link rel=\"stylesheet\" href=\"";
  html += kFormStylePath;
  html += "\">\n<script src=\"";
  html += kFormScriptPath;
  html += "\" defer></script>\n</head>\n<body>\n<main>\n";
  html += body;
  html += "</main>\n</body>\n</html>\n";
  return html;
}

std::string progress_text(Step step) {
  const auto n = question_number(step);
  if (!n) return "";
  return "pergunta " + std::to_string(*n) + " de " + std::to_string(kFormQuestions);
}

std::string page_title(Step step) {
  const std::string progress = progress_text(step);
  if (!progress.empty()) return std::string(kTitle) + ": " + progress;
  switch (step.kind) {
    case StepKind::information:
      return std::string(kTitle) + ": informações";
    case StepKind::review:
      return std::string(kTitle) + ": revisão das respostas";
    default:
      return std::string(kTitle) + ": " + question_legend(step);
  }
}

std::string hidden_position(int position) {
  return "<input type=\"hidden\" name=\"passo\" value=\"" + std::to_string(position) + "\">\n";
}

std::string question_fieldset(const FormAnswers& answers, Step step, bool invalid) {
  const std::string field = field_name(step);
  const auto given = answer_at(answers, step);
  std::string html = "<fieldset";
  if (invalid) html += " aria-invalid=\"true\" aria-describedby=\"erro\"";
  html += ">\n<legend>" + html_escape(question_legend(step)) + "</legend>\n";
  if (step.kind == StepKind::aptitude && answers.analysis_mode() == Analysis::detailed &&
      question_choices(step, Analysis::detailed).size() == 10) {
    html += "<p class=\"escala\">" + html_escape(kAnswerScaleHeading) + "</p>\n";
  }
  bool first = true;
  for (const Choice& choice : question_choices(step, answers.analysis_mode())) {
    const std::string id = field + "-" + choice.value;
    const bool checked = given && *given == choice.value[0];
    html += "<div class=\"opcao\"><input type=\"radio\" id=\"" + id + "\" name=\"" + field + "\" value=\"" +
            choice.value + "\"";
    if (checked) html += " checked";
    if (checked || (first && !given)) html += " autofocus";
    html += "><label for=\"" + id + "\">" + html_escape(choice.label) + "</label></div>\n";
    first = false;
  }
  html += "</fieldset>\n";
  return html;
}

std::string back_link(int position) {
  if (position <= 0) return "";
  return "<a href=\"" + std::string(kFormPath) + "?passo=" + std::to_string(position - 1) +
         "\">Voltar à página anterior</a>\n";
}

std::string information_body() {
  std::string html = "<h1>" + html_escape(std::string(kTitle)) + ": informações</h1>\n";
  for (const std::string& paragraph : information_paragraphs()) html += "<p>" + html_escape(paragraph) + "</p>\n";
  return html;
}

std::string review_body(const FormAnswers& answers) {
  std::string html =
      "<h1>Revisão das respostas</h1>\n<p>Confira as respostas. Para mudar uma, siga o link ao lado "
      "dela. Ao terminar, o teste é avaliado e arquivado.</p>\n<ol class=\"revisao\">\n";
  for (int position = 1; position < kFormSteps - 1; ++position) {
    const Step step = step_at(position);
    const auto given = answer_at(answers, step);
    std::string shown = "sem resposta";
    for (const Choice& choice : question_choices(step, answers.analysis_mode())) {
      if (given && *given == choice.value[0]) shown = choice.label;
    }
    html += "<li>" + html_escape(question_legend(step)) + " <strong>" + html_escape(shown) + "</strong> <a href=\"" +
            std::string(kFormPath) + "?passo=" + std::to_string(position) + "\">Corrigir<span class=\"oculto\"> " +
            html_escape(field_name(step)) + "</span></a></li>\n";
  }
  html += "</ol>\n";
  return html;
}

}  // namespace

std::string form_page(const FormAnswers& answers, int position, std::string_view error) {
  const Step step = step_at(position);
  std::string body;
  const std::string progress = progress_text(step);
  if (!progress.empty()) body += "<p id=\"progresso\" role=\"status\">" + progress + "</p>\n";
  if (!error.empty()) body += "<p id=\"erro\" role=\"alert\">" + html_escape(error) + "</p>\n";
  body += "<form method=\"post\" action=\"" + std::string(kFormPath) + "\">\n" + hidden_position(position);
  std::string button = "Continuar";
  switch (step.kind) {
    case StepKind::information:
      body.insert(0, information_body());
      button = "Começar";
      break;
    case StepKind::review:
      body.insert(0, review_body(answers));
      button = "Terminar o teste";
      break;
    default:
      body.insert(0, "<h1>" + html_escape(std::string(kTitle)) + "</h1>\n");
      body += question_fieldset(answers, step, !error.empty());
  }
  // A page without answers to choose starts at its button.
  const bool no_choice = step.kind == StepKind::information || step.kind == StepKind::review;
  body += "<button type=\"submit\"" + std::string(no_choice ? " autofocus" : "") + ">" + button +
          "</button>\n</form>\n<nav aria-label=\"Navegação\">\n" + back_link(position);
  if (step.kind != StepKind::review && all_answered(answers)) {
    body += "<a href=\"" + std::string(kFormPath) + "?passo=" + std::to_string(kFormSteps - 1) +
            "\">Rever todas as respostas</a>\n";
  }
  body += "</nav>\n";
  return document(page_title(step), body);
}

std::string form_entry_page(std::string_view error) {
  std::string body = "<h1>" + std::string(kTitle) + ": versão acessível</h1>\n";
  body +=
      "<p>A mesma prova do terminal, uma pergunta por página, sem limite de tempo. As respostas ficam guardadas: "
      "fechar a página não perde nada, e o mesmo código continua de onde parou.</p>\n";
  if (!error.empty()) body += "<p id=\"erro\" role=\"alert\">" + html_escape(error) + "</p>\n";
  body +=
      "<form method=\"post\" action=\"" + std::string(kFormEntryPath) +
      "\">\n<label for=\"codigo\">Código que o professor entregou</label>\n"
      "<input id=\"codigo\" name=\"codigo\" autocomplete=\"off\" autocapitalize=\"characters\" spellcheck=\"false\" "
      "required autofocus" +
      std::string(error.empty() ? "" : " aria-invalid=\"true\" aria-describedby=\"erro\"") +
      ">\n<button type=\"submit\">Entrar</button>\n</form>\n"
      "<nav aria-label=\"Outra versão\"><a href=\"/\">Voltar ao teste no terminal</a></nav>\n";
  return document(std::string(kTitle) + ": versão acessível", body);
}

std::optional<FormSubmission> parse_submission(std::string_view body) {
  std::optional<int> position;
  std::string value;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const auto name = web::url_decoded(pair.substr(0, eq), true);
    const auto text = web::url_decoded(pair.substr(eq + 1), true);
    if (!name || !text) return std::nullopt;
    if (*name == "passo") {
      int p = 0;
      const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), p);
      if (ec != std::errc() || end != text->data() + text->size() || p < 0 || p >= kFormSteps) return std::nullopt;
      position = p;
    } else {
      value = *text;
    }
  }
  if (!position) return std::nullopt;
  return FormSubmission{*position, value};
}

std::string results_page(const ArchiveReport& report, std::string_view letter_path) {
  std::string body = "<h1>Resultado do teste</h1>\n";
  body += "<table>\n<caption>As profissões de maior chance de sucesso, da primeira à vigésima</caption>\n<thead><tr>";
  // The screen's columns in full words, for a screen reader.
  const char* headings[] = {"Lugar", "Índice", "Pontos", "Sucesso (%)", "Nível de estudo", "Profissão"};
  for (const char* h : headings) body += std::string("<th scope=\"col\">") + h + "</th>";
  body += "</tr></thead>\n<tbody>\n";
  if (!report.ranked.empty()) {
    const float divisor = success_divisor(report.ranked.front().score);
    const int shown = list_length(report.ranked.size(), true);
    for (int k = 0; k < shown; ++k) {
      const RankedProfession& p = report.ranked[static_cast<std::size_t>(k)];
      const auto values = result_values(p.rank, p.index, p.score, divisor, cp850(p.name));
      // The figures as the screen writes them; the level and the name in words.
      const std::array<std::string, 6> cells{
          values[0], values[1], values[2], values[3], std::string(education_level_words(p.index)), profession_name(p)};
      body += "<tr>";
      for (std::size_t c = 0; c < cells.size(); ++c) {
        std::string cell = cells[c];
        while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        body += (c == 0 ? "<th scope=\"row\">" : "<td>") + html_escape(cell) + (c == 0 ? "</th>" : "</td>");
      }
      body += "</tr>\n";
    }
  }
  body += "</tbody>\n</table>\n<nav aria-label=\"Mais\">\n<a href=\"" + std::string(kFormCommentsPath) +
          "\">Comentários</a>\n";
  if (!letter_path.empty()) body += "<a href=\"" + html_escape(letter_path) + "\">Carta para a família</a>\n";
  body += "</nav>\n";
  return document(std::string(kTitle) + ": resultado", body);
}

std::string comments_withheld_page() {
  std::string text;
  for (std::string_view line : content::kAssessmentWithheld) (text += line) += '\n';
  std::string body = "<h1>Comentários</h1>\n<p>" + html_escape(assessment_paragraph(text)) + "</p>\n";
  body += "<nav aria-label=\"Mais\"><a href=\"" + std::string(kFormPath) + "\">Voltar ao resultado</a></nav>\n";
  return document(std::string(kTitle) + ": comentários", body);
}

std::string comments_page(const ArchiveReport& report) {
  std::string body =
      "<h1>Comentários</h1>\n<p class=\"nota\">O texto abaixo é do próprio teste, com as suas "
      "palavras; ele não é uma nota nem decide nada.</p>\n<blockquote>\n";
  body += "<p>" + html_escape(assessment_paragraph(report.assessment)) + "</p>\n</blockquote>\n";
  body += "<nav aria-label=\"Mais\"><a href=\"" + std::string(kFormPath) + "\">Voltar ao resultado</a></nav>\n";
  return document(std::string(kTitle) + ": comentários", body);
}

std::string form_letter_page(const Letter& letter) {
  std::string body = letter_html(letter);
  body += "<nav aria-label=\"Mais\">\n<a href=\"" + std::string(kFormLetterPdfPath) +
          "\" download>Baixar a carta em PDF (uma página A4)</a>\n<a href=\"" + std::string(kFormPath) +
          "\">Voltar ao resultado</a>\n</nav>\n";
  return document(std::string(kTitle) + ": carta para a família", body);
}

std::string form_message_page(std::string_view title, std::string_view text) {
  return document(std::string(kTitle) + ": " + std::string(title),
                  "<h1>" + html_escape(title) + "</h1>\n<p>" + html_escape(text) + "</p>\n");
}

}  // namespace voctest::form
