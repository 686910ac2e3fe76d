#include "network/norms.h"

namespace voctest::network {

std::map<int, Norm> network_norms(pqxx::connection& connection, int year, const std::optional<std::string>& grade,
                                  int sex) {
  std::map<int, Norm> out;
  pqxx::read_transaction r(connection);
  for (const pqxx::row& row : r.exec_params(
           "SELECT profissao, testes, array_to_string(decis, ' ') FROM rede.normas($1, $2, $3)", year, grade, sex)) {
    Norm n;
    n.tests = row[1].as<long>();
    const std::string text = row[2].as<std::string>();
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      n.deciles.push_back(std::stod(text.substr(at, end - at)));
      at = end + 1;
    }
    if (n.deciles.size() == 9) out[row[0].as<int>()] = n;
  }
  return out;
}

std::string norm_position(double points, const Norm& norm) {
  int below = 0;
  for (const double d : norm.deciles)
    if (points > d) ++below;
  if (below == 9) return "entre os 10 % de maior pontuação da rede";
  if (below == 0) return "entre os 10 % de menor pontuação da rede";
  return "acima de " + std::to_string(below * 10) + " % dos alunos da rede";
}

}  // namespace voctest::network
