#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "form/form_answers.h"
#include "web/server.h"

namespace voctest::form {

// The accessible form of one class, whatever serves it: each student
// (known by the roster row's key, once their code is verified) answers page
// by page; the answers wait in the class's state directory, so that closing
// the page loses nothing, until the student ends the test at the review.
// Then the archive is made from the answers, exactly the ring's, and handed
// to `collect`, which puts it into the class directory and says under what
// name (`suffix` "auto" for a test the counsellor ended before the student
// did).
class FormDesk {
 public:
  using Collect =
      std::function<std::string(const std::string& student, const std::string& archive, std::string_view suffix)>;
  FormDesk(std::filesystem::path class_dir, std::filesystem::path state_dir, Collect collect);

  // Each answer is a page (status 200, or 422 when an answer was refused),
  // or a redirection (303) after an answer was taken.

  // The page `asked` (?passo=N), or where the student goes on; never past
  // the first open page, and the result once the test is archived.
  web::Response show(const std::string& student, std::optional<int> asked);
  // A page's form, posted.
  web::Response submit(const std::string& student, std::string_view body);
  // The assessment of the student's archived test.
  web::Response comments(const std::string& student);
  // The family's letter of the student's test archived in this server's
  // run, as a page or as its PDF (a download); before the archive, where
  // the student goes on, and 404 for an archive that cannot be read.
  web::Response letter(const std::string& student, bool pdf);

  // Where the student stands: the question reached (1..210, 0 before the
  // first), and the archive made, if any.
  struct Progress {
    int question = 0;
    std::string archive;
  };
  Progress progress(const std::string& student);

  // The counsellor ends the sitting: a test whose every question has an
  // answer is archived all the same, as the ring's is, and the answers kept
  // go; an unfinished one archives nothing and stays kept, so that the
  // same code goes on from there. The archive made, if any.
  std::optional<std::string> end(const std::string& student);

  // Takes answers given elsewhere (the terminal's, kept) as the student's,
  // unless the student has answers of their own here. True when taken.
  bool adopt(const std::string& student, const FormAnswers& answers);
  // The counsellor throws the answers kept away. True when there were some.
  bool discard(const std::string& student);
  // Whether the student has answers kept, unfinished.
  bool has_kept(const std::string& student);

  // The class's roster ("" DIR/alunos.csv): the letter names the student
  // as the roster does.
  std::string roster_file;
  // The lab keeps the assessment for the counsellor: "Comentários" says so.
  bool comments_withheld = false;

 private:
  std::filesystem::path answers_of(const std::string& student) const;

  std::filesystem::path class_dir_;
  std::filesystem::path state_dir_;
  Collect collect_;
  std::map<std::string, std::string> archived_;  // student -> archive of this server's run
};

}  // namespace voctest::form
