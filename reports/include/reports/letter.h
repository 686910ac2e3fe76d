#pragma once

// A one-page letter about a test for the student and the family, in plain
// Brazilian Portuguese: what the test asked, the professions that came
// first in groups of those too close to tell apart, what the result is and
// is not, three next steps and whom to talk to. It holds no points, no
// catalogue numbers, no codes and none of the assessment's verdicts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/archive_report.h"

namespace voctest::reports {

struct LetterSection {
  std::string heading;
  std::vector<std::string> paragraphs;
  bool list = false;  // the paragraphs are the items of a list
  std::string after;  // a paragraph after the list
};

struct Letter {
  std::string title;
  std::string greeting;
  std::vector<LetterSection> sections;
};

// The letter of a sound report; `counsellor` is the counsellor's name and
// contact (empty: the school's guidance office is named instead).
Letter family_letter(const ArchiveReport& report, const std::string& counsellor);

// The letter as plain text, a blank line between paragraphs.
std::string letter_text(const Letter& letter);

// The letter on one A4 page, tagged for screen readers.
std::string letter_pdf(const Letter& letter);

// The counsellor's name and contact from the class's settings file
// (key "conselheiro"); nothing when the file or the key is missing or not
// a text. Throws std::runtime_error when the file is there but cannot be
// read as JSON.
std::optional<std::string> counsellor_setting(const std::filesystem::path& class_dir);

// The letter's own HTML, its title, greeting and sections, for a page of
// the panel or of the lab's form.
std::string letter_html(const Letter& letter);

}  // namespace voctest::reports
