// The network's norms: where a student stands among the network's tests of
// the same year, grade and sex, never from another school's rows.

#include "network/norms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/archive_report.h"
#include "tests/network/network_fixture.h"
#include "tests/support/ring.h"

using namespace voctest::network;
namespace fs = std::filesystem;

namespace {

TEST(NormPosition, SaysTheDecileThePointsStandIn) {
  const Norm norm{300, {10, 20, 30, 40, 50, 60, 70, 80, 90}};
  const std::vector<std::pair<double, std::string>> cases = {
      {95, "entre os 10 % de maior pontuação da rede"}, {90.5, "entre os 10 % de maior pontuação da rede"},
      {55, "acima de 50 % dos alunos da rede"},         {10.5, "acima de 10 % dos alunos da rede"},
      {10, "entre os 10 % de menor pontuação da rede"}, {2, "entre os 10 % de menor pontuação da rede"},
  };
  for (const auto& [points, said] : cases) EXPECT_EQ(norm_position(points, norm), said) << points;
}

class Norms : public NetworkDatabase {};

TEST_F(Norms, MostraSaysWhereTheStudentStandsInTheNetwork) {
  prepare();
  const std::string a = school("35000001", "Leste 1"), b = school("35000002", "Norte");
  TempDir dir;
  const fs::path year = fs::path(dir.path()) / "2026";
  make_archives(year, 1, 5);
  write_text(year / "alunos.csv", "arquivo;nome;turma;serie\naluno1;Ana;9A;9.º ano\n");
  const voctest::reports::ArchiveReport student = voctest::reports::read_archive_report(year / "aluno1.krk");
  ASSERT_FALSE(student.damage);
  ASSERT_GE(student.ranked.size(), 5u);
  // 250 tests of another school, of the same year, grade and sex, holding
  // the student's first four professions (not the fifth) at 0, 0.4 ... 99.6 points.
  std::vector<NetworkTest> others;
  for (int n = 0; n < 250; ++n) {
    NetworkTest t = made_up_test("35000002", n);
    t.sex = student.sex;
    t.ranked.clear();
    for (int k = 0; k < 4; ++k) t.ranked.push_back({student.ranked[k].index, 0.4 * n, 40, 1});
    others.push_back(t);
  }
  send_batch(*connect(b), others);

  const ProgramRun run = run_program("tarvelin-relatorio", {"mostra", (year / "aluno1").string(), "--rede", a});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string sex = student.sex == 2 ? "meninas" : "meninos";
  EXPECT_NE(run.out.find("Na rede de escolas (2026, 9.º ano, " + sex + "):"), std::string::npos) << run.out;
  // The deciles of 0.4 n (n = 0..249) are 9.96 k.
  int below = 0;
  for (int k = 1; k <= 9; ++k)
    if (student.ranked[0].score > 9.96 * k) ++below;
  const std::string expected = below == 9   ? "entre os 10 % de maior pontuação da rede"
                               : below == 0 ? "entre os 10 % de menor pontuação da rede"
                                            : "acima de " + std::to_string(below * 10) + " % dos alunos da rede";
  EXPECT_NE(run.out.find("  " + student.ranked[0].name + ": " + expected + " (250 alunos)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  " + student.ranked[4].name + ": sem norma"), std::string::npos) << run.out;
  // The school read the norms, never the other school's rows.
  auto c = connect(a);
  pqxx::read_transaction r(*c);
  EXPECT_EQ(r.exec1("SELECT count(*) FROM rede.testes")[0].as<int>(), 0);
}

}  // namespace
