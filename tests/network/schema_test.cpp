#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/network_fixture.h"

using namespace voctest::network;

namespace {

class Schema : public NetworkDatabase {};

long count(pqxx::connection& c, const std::string& sql) {
  pqxx::read_transaction r(c);
  return r.exec1(sql)[0].as<long>();
}

TEST_F(Schema, EachMigrationIsAppliedOnceAndRecorded) {
  auto c = owner();
  const Preparation first = prepare_database(*c, 2028);
  ASSERT_EQ(first.applied.size(), migrations().size());
  EXPECT_EQ(first.applied.front(), "001_esquema.sql");
  EXPECT_EQ(first.partitions, 9);  // 2020..2028
  const Preparation again = prepare_database(*c, 2029);
  EXPECT_TRUE(again.applied.empty());
  EXPECT_EQ(again.partitions, 1);
  EXPECT_EQ(count(*c, "SELECT count(*) FROM rede_migracoes"), static_cast<long>(migrations().size()));
  EXPECT_EQ(count(*c, "SELECT count(*) FROM pg_inherits WHERE inhparent = 'rede.testes'::regclass"), 11);

  // A file changed after it was applied is refused, not applied again.
  {
    pqxx::work w(*c);
    w.exec0("UPDATE rede_migracoes SET sha256 = repeat('0', 64) WHERE versao = 2");
    w.commit();
  }
  try {
    prepare_database(*c, 2029);
    ADD_FAILURE() << "a changed migration was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("002_acesso.sql"), std::string::npos) << e.what();
  }
}

TEST_F(Schema, TheYearIsPartOfTheKeyAndRowsLandInTheirYearsPartition) {
  prepare();
  const std::string url = school("35000001", "Leste 1");
  auto c = connect(url);
  send_batch(*c, {made_up_test("35000001", 1, 2025), made_up_test("35000001", 1, 2026)});
  auto o = owner();
  EXPECT_EQ(count(*o, "SELECT count(*) FROM rede.testes"), 2);
  EXPECT_EQ(count(*o, "SELECT count(*) FROM rede.testes_2025"), 1);
  EXPECT_EQ(count(*o, "SELECT count(*) FROM rede.testes_2026"), 1);
  // The DRE comes from the school's registration.
  EXPECT_EQ(count(*o, "SELECT count(*) FROM rede.testes WHERE dre = 'Leste 1'"), 2);
}

TEST_F(Schema, TwoPreparationsAtOnceEndWithOneSchema) {
  std::vector<std::thread> runs;
  std::atomic<int> failures{0};
  for (int k = 0; k < 4; ++k)
    runs.emplace_back([&] {
      try {
        auto c = owner();
        prepare_database(*c, 2027);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(failures, 0);
  auto c = owner();
  EXPECT_EQ(count(*c, "SELECT count(*) FROM rede_migracoes"), static_cast<long>(migrations().size()));
}

}  // namespace
