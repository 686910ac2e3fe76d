#pragma once

// The network's login roles, each a member of one of the groups that the
// schema's policies name (network/sql/002_acesso.sql):
//   a school's, tarvelin_escola_INEP in tarvelin_escolas: writes, replaces
//     and deletes its own school's tests and reads only those;
//   a DRE's, tarvelin_dre_NAME in tarvelin_dres: reads its schools' tests;
//   a reader of the network's, tarvelin_leitor_NAME in tarvelin_rede: reads all.
// Creating a role again gives it a new password (the old one stops
// working). The password is made here from OpenSSL's random bytes and
// reaches the server only as its SCRAM-SHA-256 verifier, so that no
// server log of the statement holds it.

#include <pqxx/pqxx>

#include <string>
#include <string_view>

namespace voctest::network {

struct NewRole {
  std::string role;
  std::string password;
};

// A school's INEP code: eight digits.
bool valid_school_code(std::string_view inep);

// The roles' names. A DRE's or reader's name becomes lowercase ASCII
// letters, digits and "_" (accents taken off, at most 40 of them).
std::string school_role(std::string_view inep);
std::string dre_role(std::string_view dre);
std::string reader_role(std::string_view name);

// The school, in the DRE `dre` (made, with a role that cannot log in until
// add_dre gives it a password, when the network has no such DRE yet); a
// school already there moves to `dre`. Throws std::invalid_argument for a
// code or name that cannot be one, pqxx's errors otherwise.
NewRole add_school(pqxx::connection& connection, std::string_view inep, std::string_view dre);
NewRole add_dre(pqxx::connection& connection, std::string_view dre);
NewRole add_reader(pqxx::connection& connection, std::string_view name);

// 32 characters of base64url from 24 random bytes.
std::string new_password();
// The verifier PostgreSQL keeps for a password: SCRAM-SHA-256$4096:SALT$STORED:SERVER.
std::string scram_verifier(std::string_view password);

}  // namespace voctest::network
