#pragma once

// What the network gives back to a school: for each profession, the points
// at each decile among the network's tests of one year, grade and sex
// (rede.normas, which the database owns and serves only for 200 tests or
// more), and where a student's points stand among them.

#include <pqxx/pqxx>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voctest::network {

struct Norm {
  long tests = 0;
  std::vector<double> deciles;  // the 10th, 20th ... 90th percentiles
};

// Profession index -> its norm, for the group; empty when no profession
// has 200 tests behind it (or the grade is not known).
std::map<int, Norm> network_norms(pqxx::connection& connection, int year, const std::optional<std::string>& grade,
                                  int sex);

// Where `points` stand: "entre os 10 % de maior pontuação da rede",
// "acima de 60 % dos alunos da rede", "entre os 10 % de menor pontuação da rede".
std::string norm_position(double points, const Norm& norm);

}  // namespace voctest::network
