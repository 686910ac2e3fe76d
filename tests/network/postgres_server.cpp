#include "tests/network/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv` as uid/gid (dropping root's groups), output appended to `log`.
void become_and_exec(const std::vector<std::string>& argv, uid_t uid, gid_t gid, const fs::path& log) {
  if (::geteuid() == 0 && uid != 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    // The change of user cleared it; the server still goes with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  }
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = ::open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) ::_exit(125);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// A TCP port of 127.0.0.1 that was free when asked.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1:0");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool has_ended(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

PostgresServer::PostgresServer(Options options) : options_(options) {
  std::string pattern = (fs::temp_directory_path() / "pg.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
  dir_ = pattern;
  data_dir_ = dir_ / "dados";
  socket_dir_ = dir_ / "sock";
  log_file_ = dir_ / "servidor.log";
  fs::create_directory(socket_dir_);
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody to run PostgreSQL as");
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    // The suite's temporary directory is root's alone (0700); the server's
    // user needs to pass through it (search only: it still cannot list it).
    const fs::path tmp = fs::temp_directory_path();
    struct stat tmp_status {};
    if (::stat(tmp.c_str(), &tmp_status) != 0 || ::chmod(tmp.c_str(), (tmp_status.st_mode & 07777) | S_IXOTH) != 0)
      throw std::runtime_error("chmod " + tmp.string());
    for (const fs::path& p : {dir_, socket_dir_})
      if (::chown(p.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown " + p.string());
  } else {
    uid_ = ::geteuid();
    gid_ = ::getegid();
  }
  {
    ChildProcess initdb([&] {
      become_and_exec({std::string(kBin) + "initdb", "-D", data_dir_.string(), "-U", kSuperuser, "-A", "trust", "-E",
                       "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
                      uid_, gid_, log_file_);
    });
    const int status = initdb.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("initdb failed:\n" + log());
  }
  // The superuser on the socket without a password; everyone else with theirs.
  {
    std::ofstream hba(data_dir_ / "pg_hba.conf", std::ios::trunc);
    hba << "local all " << kSuperuser << " trust\n"
        << "local all all scram-sha-256\n"
        << "host all all 127.0.0.1/32 scram-sha-256\n";
  }
  port_ = options_.tcp ? free_port() : 5432;
  for (int attempt = 0;; ++attempt) {
    try {
      launch();
      break;
    } catch (const std::runtime_error&) {
      // Another process took the port between the look and the start.
      if (!options_.tcp || attempt == 10 || log().find("could not bind") == std::string::npos) throw;
      port_ = free_port();
    }
  }
  exec("CREATE DATABASE rede", "postgres");
}

PostgresServer::~PostgresServer() {
  try {
    stop();
  } catch (...) {
  }
  server_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PostgresServer::launch() {
  std::vector<std::string> argv{std::string(kBin) + "postgres",
                                "-D",
                                data_dir_.string(),
                                "-k",
                                socket_dir_.string(),
                                "-p",
                                std::to_string(port_),
                                "-c",
                                std::string("listen_addresses=") + (options_.tcp ? "127.0.0.1" : ""),
                                "-c",
                                "fsync=off",
                                "-c",
                                "max_connections=150",
                                "-c",
                                "shared_buffers=32MB"};
  server_ = std::make_unique<ChildProcess>([&] { become_and_exec(argv, uid_, gid_, log_file_); });
  const std::string conninfo = "host=" + socket_dir_.string() + " port=" + std::to_string(port_) +
                               " user=" + kSuperuser + " dbname=postgres connect_timeout=2";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (PQping(conninfo.c_str()) != PQPING_OK) {
    if (has_ended(server_->pid()) || std::chrono::steady_clock::now() > deadline) {
      server_.reset();
      throw std::runtime_error("PostgreSQL did not start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PostgresServer::start() {
  if (!server_) launch();
}

void PostgresServer::stop(bool crash) {
  if (!server_) return;
  ::kill(server_->pid(), crash ? SIGQUIT : SIGINT);
  server_->wait();
  server_.reset();
}

std::string PostgresServer::url(const std::string& user, const std::string& password,
                                const std::string& database) const {
  return "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@/" + database +
         "?host=" + socket_dir_.string() + "&port=" + std::to_string(port_);
}

std::string PostgresServer::tcp_url(const std::string& user, const std::string& password,
                                    const std::string& database) const {
  return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

void PostgresServer::exec(const std::string& sql, const std::string& database) const {
  const std::string conninfo =
      "host=" + socket_dir_.string() + " port=" + std::to_string(port_) + " user=" + kSuperuser + " dbname=" + database;
  PGconn* connection = PQconnectdb(conninfo.c_str());
  std::string failure;
  if (PQstatus(connection) != CONNECTION_OK) {
    failure = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failure = PQerrorMessage(connection);
    PQclear(result);
  }
  PQfinish(connection);
  if (!failure.empty()) throw std::runtime_error(failure);
}

std::string PostgresServer::log() const { return read_file(log_file_); }
