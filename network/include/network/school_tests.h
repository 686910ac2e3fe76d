#pragma once

// A school's tests as the network receives them, made from the class
// directory (every year of it): what each row holds is network/sending.h's
// NetworkTest.
//
// - The test's id: the first 32 hexadecimal digits of HMAC-SHA256, under
//   the network's key, of the school's code and the archive's place in the
//   school (its year's directory and its name as the programs match it):
//   the same archive is the same id at every send, and an archive saved
//   again replaces its row; nobody without the key can tell which file it
//   was.
// - The student's pseudonym: HMAC-SHA256 under the network's key of the
//   national id the roster gives ("inep:123456789012", "ra:SP:000123456789-0"),
//   the same in every school; without one, the school's own pseudonym
//   (under the class's key, school/pseudonym.h), marked "escola".
// - The roster's `serie` and `nascimento` when its header has them; only a
//   year of birth is sent, a date there never.

#include <optional>
#include <string>
#include <vector>

#include "network/sending.h"
#include "school/pseudonym.h"
#include "school/roster.h"
#include "school/school.h"

namespace voctest::network {

struct SchoolTests {
  std::vector<NetworkTest> tests;
  std::vector<std::string> students;  // each test's student_key, for the outputs log
  std::vector<std::string> problems;  // archives that could not be read, said and left out
};

SchoolTests school_tests(const school::School& school, const std::string& inep, const std::string& dre,
                         const school::PseudonymKey& network_key, const school::PseudonymKey& class_key,
                         unsigned threads = 0);

// A roster row's `serie` and `nascimento` (a year), when its header has them.
struct RowGradeAndBirth {
  std::optional<std::string> grade;
  std::optional<int> birth_year;
};
RowGradeAndBirth grade_and_birth(const school::Roster& roster, const school::RosterRow& row);

// The kind of a national id as the roster writes it ("inep" for
// "inep:...", "ra" for "ra:..."), nothing for the school's own number.
std::optional<std::string> national_id_kind(std::string_view id);

// The pseudonym of a student for the network, and its kind.
struct NetworkPseudonym {
  std::string value;
  std::string kind;
};
NetworkPseudonym network_pseudonym(std::string_view roster_id, const std::string& student_key,
                                   const school::PseudonymKey& network_key, const school::PseudonymKey& class_key);

// `nascimento` as a year of birth ("2011"); nothing for anything else, a
// whole date included: the network never gets the date.
std::optional<int> birth_year_of(std::string_view text);

}  // namespace voctest::network
