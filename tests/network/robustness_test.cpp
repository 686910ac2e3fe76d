// Sending under load and through failures: several schools at once, a send
// killed at random points, the database restarted in the middle of one.
// Nothing may be lost, doubled or half-written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/network_fixture.h"
#include "tests/support/ring.h"

using namespace voctest::network;
namespace fs = std::filesystem;

namespace {

class Robustness : public NetworkDatabase {
 protected:
  void SetUp() override {
    prepare();
    key_ = network_key_file(dir_.path());
  }
  // A school of `count` archives of 2026 with its role; its envia arguments.
  std::vector<std::string> school_of(const std::string& inep, int count, int batch) {
    const std::string url = school(inep, "Leste 1");
    const fs::path top = fs::path(dir_.path()) / inep;
    make_archives(top / "2026", count, std::stoi(inep.substr(4)));
    return {
        "envia",     "--rede", url, "--escola", inep, "--chave-rede", key_.string(), "--lote", std::to_string(batch),
        top.string()};
  }
  long owner_count(const std::string& sql) {
    auto o = owner();
    pqxx::read_transaction r(*o);
    return r.exec1(sql)[0].as<long>();
  }
  // Blocks until the network holds at least `rows` tests (or the send ended).
  void wait_for_rows(long rows, ChildProcess& send) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (owner_count("SELECT count(*) FROM rede.testes") < rows && std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(send.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Every row whole, none doubled, none sent twice as a replacement.
  void expect_exactly(long tests) {
    EXPECT_EQ(owner_count("SELECT count(*) FROM rede.testes"), tests);
    EXPECT_EQ(owner_count("SELECT count(DISTINCT (escola, pseudonimo, respostas)) FROM rede.testes"), tests);
    EXPECT_EQ(owner_count("SELECT count(*) FROM rede.testes WHERE length(respostas) <> 180 OR "
                          "jsonb_array_length(lista) = 0 OR versao <> 1"),
              0);
    EXPECT_EQ(owner_count("SELECT count(*) FROM rede.testes_historico"), 0);
  }
  TempDir dir_;
  fs::path key_;
};

TEST_F(Robustness, SeveralSchoolsSendAtOnceEachWithItsOwnRole) {
  constexpr int kSchools = 6, kTests = 60;
  std::vector<std::vector<std::string>> sends;
  for (int s = 0; s < kSchools; ++s) sends.push_back(school_of("3500010" + std::to_string(s), kTests, 7));
  for (int round = 0; round < 2; ++round) {
    std::vector<ProgramRun> runs(kSchools);
    std::vector<std::thread> threads;
    for (int s = 0; s < kSchools; ++s)
      threads.emplace_back([&, s] { runs[s] = run_program("tarvelin-relatorio", sends[s]); });
    for (std::thread& t : threads) t.join();
    for (const ProgramRun& r : runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(round == 0 ? "60 teste(s) novo(s)" : "0 teste(s) novo(s)"), std::string::npos) << r.out;
    }
  }
  expect_exactly(kSchools * kTests);
  for (int s = 0; s < kSchools; ++s) {
    EXPECT_EQ(owner_count("SELECT count(*) FROM rede.testes WHERE escola = '3500010" + std::to_string(s) + "'"),
              kTests);
    // Each role reads its own school's tests, and only those.
    auto c = connect(sends[s][2]);
    pqxx::read_transaction r(*c);
    EXPECT_EQ(r.exec1("SELECT count(*), count(DISTINCT escola) FROM rede.testes")[0].as<long>(), kTests);
  }
}

TEST_F(Robustness, ASendKilledAtRandomPointsIsCompletedByTheNext) {
  constexpr int kTests = 300, kBatch = 10;
  const std::vector<std::string> send = school_of("35000200", kTests, kBatch);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string log = fs::path(dir_.path()) / "envia.log";
  long before = 0;
  for (int kill = 0; kill < 5; ++kill) {
    auto running = start_program("tarvelin-relatorio", send, log);
    // Somewhere in the next batches, or (rarely) before the first of this run.
    const long target = before + std::uniform_int_distribution<long>(0, 40)(random);
    wait_for_rows(std::min<long>(target, kTests - 1), *running);
    ::kill(running->pid(), SIGKILL);
    running->wait();
    const long now = owner_count("SELECT count(*) FROM rede.testes");
    // A batch is all in or all out: never a part of one.
    EXPECT_EQ(now % kBatch, 0) << now;
    EXPECT_GE(now, before);
    before = now;
  }
  const ProgramRun last = run_program("tarvelin-relatorio", send);
  ASSERT_EQ(last.status, 0) << last.err << file_text(log);
  EXPECT_NE(last.out.find(std::to_string(kTests - before) + " teste(s) novo(s)"), std::string::npos) << last.out;
  expect_exactly(kTests);
}

TEST_F(Robustness, TheDatabaseRestartedMidSendLosesAndDoublesNothing) {
  constexpr int kTests = 300, kBatch = 10;
  const std::vector<std::string> send = school_of("35000300", kTests, kBatch);
  const std::string log = fs::path(dir_.path()) / "envia.log";
  for (const bool crash : {true, false}) {
    auto o = owner();
    {
      pqxx::work w(*o);
      w.exec0("DELETE FROM rede.testes");
      w.commit();
    }
    o.reset();
    auto running = start_program("tarvelin-relatorio", send, log);
    wait_for_rows(100, *running);
    // Killed as by a power cut (recovered from the write-ahead log), or stopped fast.
    pg_.stop(crash);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pg_.start();
    const int status = running->wait();
    // The send rode over the restart, its batch sent again whole.
    ASSERT_TRUE(WIFEXITED(status)) << file_text(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(log);
    EXPECT_EQ(owner_count("SELECT count(*) FROM rede.testes") % kBatch, 0);
    expect_exactly(kTests);
    const ProgramRun again = run_program("tarvelin-relatorio", send);
    ASSERT_EQ(again.status, 0) << again.err << file_text(log);
    EXPECT_NE(again.out.find("0 teste(s) novo(s), 0 substituído(s)"), std::string::npos) << again.out;
    expect_exactly(kTests);
  }
}

}  // namespace
