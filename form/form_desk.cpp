#include "form/form_desk.h"

#include <system_error>

#include "form/form_answers.h"
#include "form/form_pages.h"
#include "reports/archive_report.h"
#include "reports/letter.h"
#include "school/roster.h"

namespace voctest::form {

using namespace school;
using namespace reports;

namespace {

constexpr std::string_view kNoAnswer = "Escolha uma das respostas antes de continuar.";

web::Response html_page(int status, std::string html) {
  web::Response r;
  r.status = status;
  r.set_content(std::move(html), "text/html; charset=utf-8");
  return r;
}

web::Response redirect_to(const std::string& location) {
  web::Response r;
  r.redirect(location, 303);
  return r;
}

web::Response redirect_to(int position) {
  return redirect_to(std::string(kFormPath) + "?passo=" + std::to_string(position));
}

}  // namespace

FormDesk::FormDesk(std::filesystem::path class_dir, std::filesystem::path state_dir, Collect collect)
    : class_dir_(std::move(class_dir)), state_dir_(std::move(state_dir)), collect_(std::move(collect)) {}

std::filesystem::path FormDesk::answers_of(const std::string& student) const {
  return answers_file(state_dir_, student);
}

web::Response FormDesk::show(const std::string& student, std::optional<int> asked) {
  if (const auto done = archived_.find(student); done != archived_.end()) {
    const ArchiveReport report = read_archive_report(class_dir_ / done->second);
    // A damaged archive has no letter (nor much of a result).
    return html_page(200, results_page(report, report.damage ? std::string_view() : kFormLetterPath));
  }
  const FormAnswers answers = load_answers(answers_of(student));
  const int open = resume_position(answers);
  const int position = asked && *asked >= 0 && *asked <= open ? *asked : open;
  return html_page(200, form_page(answers, position));
}

web::Response FormDesk::submit(const std::string& student, std::string_view body) {
  if (archived_.count(student) != 0) return show(student, std::nullopt);
  const auto posted = parse_submission(body);
  FormAnswers answers = load_answers(answers_of(student));
  const int open = resume_position(answers);
  if (!posted || posted->position > open) return redirect_to(open);
  const Step step = step_at(posted->position);
  if (step.kind == StepKind::review) {
    const auto archive = form_archive(answers);
    if (!archive) return redirect_to(open);
    archived_[student] = collect_(student, *archive, "");
    std::error_code ignored;
    std::filesystem::remove(answers_of(student), ignored);
    return redirect_to(std::string(kFormPath));
  }
  if (!record_answer(answers, step, posted->value))
    return html_page(422, form_page(answers, posted->position, kNoAnswer));
  save_answers(answers_of(student), answers);
  return redirect_to(resume_position(answers));
}

web::Response FormDesk::comments(const std::string& student) {
  const auto done = archived_.find(student);
  if (done == archived_.end()) return show(student, std::nullopt);
  if (comments_withheld) return html_page(200, comments_withheld_page());
  return html_page(200, comments_page(read_archive_report(class_dir_ / done->second)));
}

web::Response FormDesk::letter(const std::string& student, bool pdf) {
  const auto done = archived_.find(student);
  if (done == archived_.end()) return show(student, std::nullopt);
  ArchiveReport report = read_archive_report(class_dir_ / done->second);
  if (report.damage)
    return html_page(
        404, form_message_page("Carta indisponível", "O arquivo do seu teste não pôde ser lido. Chame o professor."));
  std::string error;
  if (const std::optional<Roster> roster = load_roster(class_dir_, roster_file, error)) apply_roster(*roster, report);
  // Settings that cannot be read give the letter without a school's name, and
  // the school's guidance office to talk to.
  LetterSender from;
  try {
    from = letter_sender(class_dir_);
  } catch (const std::runtime_error&) {
  }
  const Letter made = family_letter(report, from);
  if (!pdf) return html_page(200, form_letter_page(made));
  web::Response r;
  r.set_content(letter_pdf(made), "application/pdf");
  r.set_header("Content-Disposition", "attachment; filename=\"carta.pdf\"");
  return r;
}

FormDesk::Progress FormDesk::progress(const std::string& student) {
  Progress p;
  if (const auto done = archived_.find(student); done != archived_.end()) {
    p.question = kFormQuestions;
    p.archive = done->second;
    return p;
  }
  const FormAnswers answers = load_answers(answers_of(student));
  int last = 0;
  for (int position = 0; position < resume_position(answers); ++position) {
    if (const auto n = question_number(step_at(position))) last = *n;
  }
  p.question = last;
  return p;
}

std::optional<std::string> FormDesk::end(const std::string& student) {
  archived_.erase(student);
  const auto archive = form_archive(load_answers(answers_of(student)));
  if (!archive) return std::nullopt;
  std::optional<std::string> made = collect_(student, *archive, "auto");
  std::error_code ignored;
  std::filesystem::remove(answers_of(student), ignored);
  return made;
}

bool FormDesk::adopt(const std::string& student, const FormAnswers& answers) {
  if (archived_.count(student) != 0 || load_answers(answers_of(student)) != FormAnswers{}) return false;
  save_answers(answers_of(student), answers);
  return true;
}

bool FormDesk::discard(const std::string& student) {
  std::error_code ignored;
  return std::filesystem::remove(answers_of(student), ignored);
}

bool FormDesk::has_kept(const std::string& student) {
  return archived_.count(student) == 0 && load_answers(answers_of(student)) != FormAnswers{};
}

}  // namespace voctest::form
