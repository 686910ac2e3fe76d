#pragma once

// The codes made by one run of `tarvelin-sala codigos` (or of the
// counsellor's page), to hand out: a CSV for a spreadsheet or a mail merge,
// and a PDF sheet of slips to cut out. A code is shown only here, once: the
// class keeps nothing but its hash.

#include <filesystem>
#include <string>
#include <vector>

namespace voctest::school {
struct Roster;
}

namespace voctest::lab {

struct CodeSlip {
  std::string archive;  // the roster's `arquivo`, as written
  std::string name;
  std::string group;
  std::string code;
};

// "arquivo;nome;turma;codigo" and a row per slip, CRLF line ends as a
// spreadsheet writes them; the fields as spreadsheet text, so that no name
// runs as a formula.
std::string codes_csv(const std::vector<CodeSlip>& slips);

// A4 pages of ten slips each (two columns of five), with cutting lines:
// the name, the class, the code in groups of four, and the address the
// student opens (`address`, e.g. "http://192.168.0.10:8851/"). Throws
// std::runtime_error when cairo cannot write the document.
std::string codes_pdf(const std::vector<CodeSlip>& slips, const std::string& address);

// The code as printed: two groups of four ("ABCD EFGH"), which the
// student's page reads back as one code.
std::string printed_code(const std::string& code);

class CodeBook;

// Logs a sheet of `slips` (its bytes `bytes`, at `file` or "-" for the
// standard output or a page) in the class's outputs log, for the students
// of the slips. Throws as school::log_output does.
void log_codes_sheet(const std::filesystem::path& class_dir, const school::Roster& roster,
                     const std::vector<CodeSlip>& slips, const std::filesystem::path& file, const std::string& bytes,
                     const std::string& made_by);

// Makes codes for the rows of `roster` (those of class `group`, "" all) that
// have none in `book`, in the roster's order; with `renew`, new codes for
// those students (archive keys) instead, their old codes void. A row named
// twice gets one code.
std::vector<CodeSlip> make_class_codes(lab::CodeBook& book, const school::Roster& roster, const std::string& group,
                                       const std::vector<std::string>& renew = {});

}  // namespace voctest::lab
