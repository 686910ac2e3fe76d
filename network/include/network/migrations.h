#pragma once

// The network's schema as versioned SQL files (network/sql/NNN_name.sql,
// built into the program), each applied once, in order, in a transaction
// of its own, and recorded in rede_migracoes with the SHA-256 of its text.

#include <pqxx/pqxx>

#include <string>
#include <vector>

namespace voctest::network {

struct Migration {
  int version = 0;
  std::string name;  // the file's name, "001_esquema.sql"
  std::string sql;
};

// Every migration of the program, by version.
const std::vector<Migration>& migrations();

struct Preparation {
  std::vector<std::string> applied;  // the files applied now
  int partitions = 0;                // the years' partitions made now
};

// Applies what the database lacks, then makes the partitions of the years
// up to `through_year`. Two runs at once wait for each other. Throws
// std::runtime_error when a migration recorded differs from the
// program's (the file changed after it was applied) or the database holds
// a newer one than the program knows; pqxx's errors as they come.
Preparation prepare_database(pqxx::connection& connection, int through_year);

}  // namespace voctest::network
