#include "tests/network/postgres_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/children.h"

namespace {

// What a query gives in its first cell, or the error.
std::string first_cell(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  std::string out;
  if (PQstatus(c) != CONNECTION_OK) {
    out = std::string("error: ") + PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0)
                                                                   : std::string("error: ") + PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

TEST(PostgresServer, StartsOnItsOwnSocketAndLeavesNothingBehind) {
  std::filesystem::path dir;
  {
    PostgresServer pg;
    dir = pg.socket_dir().parent_path();
    EXPECT_EQ(first_cell(pg.url(), "SELECT current_database()"), "rede");
    // Only the socket: nothing listens on TCP.
    EXPECT_EQ(first_cell(pg.url(), "SHOW listen_addresses"), "");
    EXPECT_EQ(first_cell(pg.url(), "SELECT current_setting('data_directory') LIKE '" + dir.string() + "/%'"), "t");
    // The server is the test's own, under its temporary directory.
    EXPECT_EQ(dir.parent_path(), std::filesystem::temp_directory_path());
    EXPECT_FALSE(children_of_this_process().empty());
  }
  EXPECT_TRUE(children_of_this_process().empty());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(PostgresServer, RunsAsAnUnprivilegedUserWhenTheTestIsRoot) {
  PostgresServer pg;
  struct stat data {};
  ASSERT_EQ(::stat((pg.socket_dir().parent_path() / "dados").c_str(), &data), 0);
  if (::geteuid() == 0) {
    EXPECT_NE(data.st_uid, 0u);
  } else {
    EXPECT_EQ(data.st_uid, ::geteuid());
  }
}

TEST(PostgresServer, RolesOtherThanTheSuperuserNeedTheirPassword) {
  PostgresServer pg({.tcp = true});
  pg.exec("CREATE ROLE alguem LOGIN PASSWORD 'segredo-123'");
  EXPECT_EQ(first_cell(pg.url("alguem", "segredo-123"), "SELECT current_user"), "alguem");
  EXPECT_EQ(first_cell(pg.tcp_url("alguem", "segredo-123"), "SELECT inet_server_addr()::text"), "127.0.0.1/32");
  EXPECT_NE(first_cell(pg.url("alguem", "errada"), "SELECT 1").find("password authentication failed"),
            std::string::npos);
  EXPECT_NE(first_cell(pg.tcp_url("alguem", "errada"), "SELECT 1").find("password authentication failed"),
            std::string::npos);
}

TEST(PostgresServer, KeepsWhatWasCommittedOverACrashAndARestart) {
  PostgresServer pg;
  pg.exec("CREATE TABLE t (n int); INSERT INTO t VALUES (1), (2)");
  pg.stop(true);
  EXPECT_NE(first_cell(pg.url(), "SELECT 1").find("error"), std::string::npos);
  pg.start();
  EXPECT_EQ(first_cell(pg.url(), "SELECT sum(n) FROM t"), "3");
  pg.stop();
  pg.start();
  EXPECT_EQ(first_cell(pg.url(), "SELECT count(*) FROM t"), "2");
}

TEST(PostgresServer, TwoServersAtOnceTakeTwoPorts) {
  PostgresServer a({.tcp = true});
  PostgresServer b({.tcp = true});
  EXPECT_NE(a.port(), b.port());
  a.exec("CREATE ROLE r LOGIN PASSWORD 'x-123456'");
  b.exec("CREATE ROLE r LOGIN PASSWORD 'y-123456'");
  EXPECT_EQ(first_cell(a.tcp_url("r", "x-123456"), "SELECT 1"), "1");
  EXPECT_EQ(first_cell(b.tcp_url("r", "y-123456"), "SELECT 1"), "1");
}

}  // namespace
