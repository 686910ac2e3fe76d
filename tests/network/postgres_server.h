#pragma once

// A PostgreSQL server of the test's own: Debian's initdb and postgres from
// /usr/lib/postgresql/15/bin, its cluster, socket and log in a directory
// under TMPDIR (the build's tmp/ when the suite runs it), never the
// machine's server. initdb refuses root, so a test run as root runs the
// server as `nobody`, in a directory that user owns.
//
// By default the server listens on its socket alone (listen_addresses
// empty): no port is taken on the machine, and the port number only names
// the socket. With `tcp` it also listens on 127.0.0.1, on a port that was
// free a moment before; a start that finds it taken tries another.
//
// The superuser `voctest` logs in on the socket without a password; every
// other role needs its password (scram-sha-256), on the socket and on TCP.
// The server is a ChildProcess: whatever a test does, its processes end
// with the object.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

class PostgresServer {
 public:
  struct Options {
    bool tcp = false;
  };
  PostgresServer() : PostgresServer(Options{}) {}
  // Makes the cluster and starts it, with a database `rede`. Throws
  // std::runtime_error, with the server's log, when it cannot.
  explicit PostgresServer(Options options);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  static constexpr const char* kSuperuser = "voctest";
  static constexpr const char* kDatabase = "rede";

  // A libpq URL of the socket: postgresql://USER[:PASSWORD]@/DB?host=DIR&port=N.
  std::string url(const std::string& user = kSuperuser, const std::string& password = "",
                  const std::string& database = kDatabase) const;
  // The same over TCP to 127.0.0.1 (only with Options::tcp).
  std::string tcp_url(const std::string& user, const std::string& password,
                      const std::string& database = kDatabase) const;
  int port() const { return port_; }
  const std::filesystem::path& socket_dir() const { return socket_dir_; }

  // Runs SQL as the superuser (one or more statements); throws on an error.
  void exec(const std::string& sql, const std::string& database = kDatabase) const;

  // Stops the server: SIGINT, the fast shutdown (open transactions rolled
  // back), or with `crash` SIGQUIT, the immediate one (no checkpoint; the
  // next start recovers from the write-ahead log, as after a power cut).
  void stop(bool crash = false);
  // Starts it again on the same cluster, socket and port.
  void start();
  bool running() const { return server_ != nullptr; }
  // The server's log so far.
  std::string log() const;

 private:
  void launch();
  Options options_;
  std::filesystem::path dir_;
  std::filesystem::path data_dir_;
  std::filesystem::path socket_dir_;
  std::filesystem::path log_file_;
  int port_ = 0;
  uid_t uid_ = 0;  // who runs the server
  gid_t gid_ = 0;
  std::unique_ptr<ChildProcess> server_;
};
