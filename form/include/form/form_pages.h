#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "form/form_answers.h"

namespace voctest::reports {
struct ArchiveReport;
}
namespace voctest::reports {
struct Letter;
}

namespace voctest::form {

// The pages of the accessible form, whole HTML documents in Brazilian
// Portuguese. Their markup is what assistive technology and the tests rely
// on: each question a <fieldset> whose <legend> is its text, its answers
// radio inputs with a <label>, named field_name() with the terminal's key as
// the value, one submit button, the progress in a live region.
//
// They post to kFormPath; the style sheet and the script (keyboard
// shortcuts only: the pages work without it) are served beside.
inline constexpr std::string_view kFormPath = "/acessivel";
inline constexpr std::string_view kFormStylePath = "/acessivel/estilo.css";
inline constexpr std::string_view kFormScriptPath = "/acessivel/atalhos.js";
inline constexpr std::string_view kFormCommentsPath = "/acessivel/comentarios";
inline constexpr std::string_view kFormEntryPath = "/acessivel/entrar";
inline constexpr std::string_view kFormLetterPath = "/acessivel/carta";
inline constexpr std::string_view kFormLetterPdfPath = "/acessivel/carta.pdf";

// Where a student types the code of the sitting (posted to kFormEntryPath
// as `codigo`); `error` says why the last one was not taken.
std::string form_entry_page(std::string_view error = {});

// The page at `position` with the answers given so far (the current one
// checked, so that it can be corrected); `error` says why the last answer
// was not taken.
std::string form_page(const FormAnswers& answers, int position, std::string_view error = {});

// What a page posted: its position and the value of its field (empty when
// no answer was chosen). Nothing for a body that is not such a form.
struct FormSubmission {
  int position = 0;
  std::string value;
};
std::optional<FormSubmission> parse_submission(std::string_view body);

// The end: the first twenty of the list with the results screen's figures,
// a link to the assessment ("Comentários") and to the family's letter when
// `letter_path` is given.
std::string results_page(const reports::ArchiveReport& report, std::string_view letter_path = {});
// The assessment, marked as the test's own wording.
std::string comments_page(const reports::ArchiveReport& report);
// In its place where the lab keeps the assessment for the counsellor.
std::string comments_withheld_page();
// The family's letter, with a link to its PDF (kFormLetterPdfPath).
std::string form_letter_page(const reports::Letter& letter);
// A short message in the form's own page.
std::string form_message_page(std::string_view title, std::string_view text);

std::string_view form_style();
std::string_view form_script();

}  // namespace voctest::form
