#pragma once

// What the network's tests share: a server of their own with the network's
// database prepared as its owner would (tarvelin-rede prepara), tests made
// up as a school sends them, and the built programs run with their output
// caught.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "network/database.h"
#include "network/migrations.h"
#include "network/roles.h"
#include "network/sending.h"
#include "tests/network/postgres_server.h"
#include "tests/support/child_process.h"

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program of the build's bin/ run in `cwd`; safe from several threads at once.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd = ".", const std::vector<std::string>& env = {}) {
  static std::atomic<int> counter{0};
  const std::string path = std::string(VOCTEST_BIN_DIR) + "/" + program;
  const std::string scratch =
      std::filesystem::temp_directory_path() / ("run." + std::to_string(::getpid()) + "." + std::to_string(counter++));
  const std::string out = scratch + ".out", err = scratch + ".err";
  ChildProcess child([&] {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  });
  ProgramRun run;
  const int status = child.wait();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = file_text(out);
  run.err = file_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// A test as a school sends it, the n-th of `school`'s.
inline voctest::network::NetworkTest made_up_test(const std::string& school, int n, int year = 2026) {
  voctest::network::NetworkTest t;
  t.year = year;
  char id[33];
  std::snprintf(id, sizeof id, "%08x%024x", static_cast<unsigned>(std::stoul(school)), static_cast<unsigned>(n));
  t.id = id;
  t.pseudonym = std::string(64, 'a');
  std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(n));
  t.pseudonym.replace(0, 8, id);
  t.pseudonym_kind = "inep";
  t.school = school;
  t.group = "9A";
  t.grade = "9.º ano";
  t.sex = 1 + n % 2;
  t.birth_year = 2011;
  t.month = 3;
  t.mode = "capacidade";
  t.study_grade = 6;
  for (int q = 0; q < 180; ++q) t.answers += static_cast<char>('0' + (q * 7 + n) % 10);
  t.ranked = {{37, 41.5 + n % 7, 44.57, 1}, {12, 39.0, 40.0, 2}};
  t.signs = {"respostas_iguais"};
  return t;
}

// The owner of the network's database, as the secretariat's DBA makes it,
// and the database prepared.
class NetworkDatabase : public ::testing::Test {
 protected:
  static constexpr const char* kOwnerPassword = "dono-senha-de-teste";

  explicit NetworkDatabase(PostgresServer::Options options = {}) : pg_(options) {
    pg_.exec("CREATE ROLE dono LOGIN CREATEROLE PASSWORD '" + std::string(kOwnerPassword) +
             "'; ALTER DATABASE rede OWNER TO dono");
  }
  std::string owner_url() const { return pg_.url("dono", kOwnerPassword); }
  std::unique_ptr<pqxx::connection> owner() const { return voctest::network::connect(owner_url()); }
  void prepare() {
    auto c = owner();
    voctest::network::prepare_database(*c, 2030);
  }
  // A school with its login role; the URL it connects with.
  std::string school(const std::string& inep, const std::string& dre) {
    auto c = owner();
    const voctest::network::NewRole made = voctest::network::add_school(*c, inep, dre);
    return pg_.url(made.role, made.password);
  }

  PostgresServer pg_;
};

// A school's directory for sending: `count` archives (bench/make_archives,
// aluno1.krk ...) in DIR/YEAR/ for each year, and each year's roster.
struct SchoolDir {
  std::filesystem::path top;
  std::filesystem::path key;  // the network's key, beside it
};

inline void make_archives(const std::filesystem::path& dir, int count, int seed) {
  std::filesystem::create_directories(dir);
  const ProgramRun made = run_program("make_archives", {std::to_string(count), dir.string(), std::to_string(seed)});
  ASSERT_EQ(made.status, 0) << made.err;
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The network's key as the secretariat hands it to its schools.
inline std::filesystem::path network_key_file(const std::filesystem::path& dir) {
  const std::filesystem::path key = dir / "chave-rede.txt";
  write_text(key, "chave-da-rede-de-teste-0123456789abcdef\n");
  return key;
}

// A program of bin/ started and left running, its output in `log`.
inline std::unique_ptr<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                                   const std::string& log) {
  const std::string path = std::string(VOCTEST_BIN_DIR) + "/" + program;
  return std::make_unique<ChildProcess>([&] {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  });
}
