#pragma once

// A one-page letter about a test for the student and the family, in plain
// Brazilian Portuguese: its main message first, the professions that came
// first in groups of those too close to tell apart (and, when all of them
// ask only the primary school, the first of the Will mode, which reach
// further), what the test asked, what the result is and is not, three next
// steps and whom to talk to. It names the student twice, holds no points,
// no catalogue numbers, no codes and none of the assessment's verdicts, and
// is printed in black on one A4 page.

#include <filesystem>
#include <string>
#include <vector>

#include "reports/archive_report.h"

namespace voctest::reports {

struct LetterSection {
  std::string heading;
  std::string before;  // a paragraph before the list
  std::vector<std::string> paragraphs;
  bool list = false;               // the paragraphs are the items of a list
  std::string after;               // a paragraph after the list
  bool counsellors_words = false;  // the counsellor's own text, not the letter's prose
};

struct Letter {
  std::vector<std::string> head;  // the school, the test's date
  std::string title;
  std::string greeting;
  std::string message;  // the main message, in one sentence
  std::vector<LetterSection> sections;
};

// Who the letter comes from, from the class's settings (settings.h).
struct LetterSender {
  std::string school;      // empty: none named
  std::string counsellor;  // name and contact; empty: the school's guidance office
};

// The sender in the settings that serve `class_dir`; throws
// std::runtime_error, saying why, when the settings cannot be read.
LetterSender letter_sender(const std::filesystem::path& class_dir);

// The letter of a sound report.
Letter family_letter(const ArchiveReport& report, const LetterSender& from);

// The letter as plain text, a blank line between paragraphs.
std::string letter_text(const Letter& letter);

// The letter's own prose, a paragraph a line: neither the lists (the
// professions, the steps), nor the headings, the names or the counsellor's
// words. What its reading ease is measured on.
std::string letter_prose(const Letter& letter);

// The letter on one A4 page, tagged for screen readers.
std::string letter_pdf(const Letter& letter);
// Many letters in one PDF to print them all, each on a page of its own.
std::string letters_pdf(const std::vector<Letter>& letters, const std::string& title);

// The letter's own HTML, its head, title, greeting, main message and sections, for a page of
// the panel or of the lab's form.
std::string letter_html(const Letter& letter);

}  // namespace voctest::reports
