#pragma once

// A school's tests in the network's database: what a row holds, which the
// network has already, a batch sent in one transaction, and a student's
// rows erased. Every statement takes its values as parameters.

#include <pqxx/pqxx>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voctest::network {

// One test as the network keeps it: no name, no file name, no note and no
// school number in the clear.
struct NetworkTest {
  int year = 0;                      // the calendar year it was taken in
  std::string id;                    // opaque: 32 hexadecimal digits
  std::string pseudonym;             // 64 hexadecimal digits
  std::string pseudonym_kind;        // "inep", "ra" or "escola"
  std::string school;                // INEP code
  std::string dre;                   // empty: the one the network has for the school
  std::string group;                 // the class
  std::optional<std::string> grade;  // "9.º ano", "1.ª série"
  std::optional<int> sex;            // 1 male, 2 female
  std::optional<int> birth_year;
  int month = 0;
  std::string mode;  // "capacidade", "vontade" or "nao_confere"
  std::optional<int> study_grade;
  std::string answers;  // 180 digits
  struct Place {
    int index = 0;
    double points = 0;
    double percent = 0;
    int level = 0;
  };
  std::vector<Place> ranked;
  std::vector<std::string> signs;

  std::string ranked_json() const;
  std::string signs_json() const;
  // SHA-256 of everything above: the same test sent again hashes the same.
  std::string content_hash() const;
};

// (year, id) -> content hash of every test of `school` the connection's
// role may read.
using SentTests = std::map<std::pair<int, std::string>, std::string>;
SentTests sent_tests(pqxx::connection& connection, const std::string& school);

struct BatchOutcome {
  int added = 0;
  int replaced = 0;  // the earlier row kept in rede.testes_historico
  int unchanged = 0;
};

// Sends the tests in one transaction: all of them or, when anything fails
// (the connection lost, a row refused), none. A test already there with
// the same content is left as it is; with another, replaced.
BatchOutcome send_batch(pqxx::connection& connection, const std::vector<NetworkTest>& tests);

struct Erased {
  long tests = 0;
  long history = 0;
};
// Deletes the student's rows (and their history): of `school` alone when
// given, else every school's (the network's own role only, which the
// policies leave unrestricted).
Erased erase_student(pqxx::connection& connection, const std::string& pseudonym,
                     const std::optional<std::string>& school = std::nullopt);

}  // namespace voctest::network
