// Printing from the real evaluation to a real CUPS spooler: a private
// daemon of the test's own (its own socket, configuration and spool in a
// temporary directory; nothing of the machine's CUPS is touched), with one
// queue whose backend writes each job to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/cp850.h"
#include "common/platform/program_location.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kQueue = "voctest";

// cupsd runs backends from ServerBin/backend; it refuses a directory or a
// backend that others can write. Mode 0700 makes it run as root, so that
// it can write the job file. Run without arguments it lists no devices.
constexpr const char* kBackend =
    "#!/bin/sh\n"
    "[ $# -eq 0 ] && exit 0\n"
    "out=\"${DEVICE_URI#voctest:}\"\n"
    "if [ -n \"$6\" ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n";

class PrivateCups {
 public:
  explicit PrivateCups(const std::string& root) : root_(root), socket_(root + "/cups.sock") {}
  ~PrivateCups() { stop(); }
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Writes the configuration, starts the daemon and waits until it
  // answers on its socket. "" on success, else what went wrong.
  std::string start() {
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"conf", "spool/tmp", "cache", "state", "log", "bin/backend", "out"}) {
      fs::create_directories(root_ + "/" + d);
    }
    for (const char* d : {"daemon", "notifier", "filter"}) {
      fs::create_directory_symlink(std::string("/usr/lib/cups/") + d, root_ + "/bin/" + d);
    }
    std::ofstream(root_ + "/bin/backend/voctest") << kBackend;
    chmod((root_ + "/bin/backend/voctest").c_str(), 0700);
    chmod((root_ + "/out").c_str(), 0777);
    if (std::system(
            ("chown -R lp:lp " + root_ + "/spool " + root_ + "/cache " + root_ + "/state " + root_ + "/log").c_str()) !=
        0) {
      return "cannot give the spool to user lp";
    }
    std::ofstream(root_ + "/conf/cupsd.conf") << "Listen " << socket_ << "\n"
                                              << "LogLevel warn\nBrowsing Off\nWebInterface No\n"
                                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                                 "  </Limit>\n</Policy>\n";
    // cupsd refuses to run its jobs as root.
    std::ofstream(root_ + "/conf/cups-files.conf")
        << "User lp\nGroup lp\nSystemGroup root\nFileDevice No\n"
        << "ServerRoot " << root_ << "/conf\nRequestRoot " << root_ << "/spool\nTempDir " << root_ << "/spool/tmp\n"
        << "CacheDir " << root_ << "/cache\nStateDir " << root_ << "/state\nServerBin " << root_ << "/bin\n"
        << "DataDir /usr/share/cups\nErrorLog " << root_ << "/log/error_log\nAccessLog " << root_
        << "/log/access_log\nPageLog " << root_ << "/log/page_log\n";

    pid_ = fork();
    if (pid_ == 0) {
      // The daemon goes with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string conf = root_ + "/conf/cupsd.conf", files = root_ + "/conf/cups-files.conf";
      execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return "fork failed";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (answers()) return "";
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "cupsd ended at its start: " + read_bytes(root_ + "/log/error_log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "cupsd does not answer: " + read_bytes(root_ + "/log/error_log");
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // Runs a CUPS command against this daemon; its exit status.
  int command(const std::string& line) const {
    return std::system(("CUPS_SERVER=" + socket_ + " " + line + " >/dev/null 2>&1").c_str());
  }

  const std::string& socket() const { return socket_; }

 private:
  bool answers() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  std::string root_;
  std::string socket_;
  pid_t pid_ = -1;
};

// A new test as the questionnaire hands it to the evaluation.
std::string new_test_state() { return record_bytes(answered_test(2, 6), kProfessions); }

// What the evaluation prints for that test after Will mode and the list of
// twenty, from the programs run in-process: the bytes a printer gets.
std::string expected_report() {
  TempDir dir;
  write_file(dir, "pro.dat", new_test_state());
  HeadlessPlatform platform;
  platform.idle_poll_limit = 20000;
  Console console{platform, dir.path()};
  platform.press("v");
  platform.press("v", 3000);  // keys typed during the scoring run are dropped
  platform.press("i");
  run_ring(console, "dalvo2");
  return utf8_from_cp850(platform.printed);
}

class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kCupsd, X_OK) != 0) GTEST_SKIP() << "no CUPS daemon here (" << kCupsd << ", Debian package cups)";
    if (geteuid() != 0) GTEST_SKIP() << "a private CUPS daemon needs root (its jobs run as user lp)";
    ASSERT_EQ(cups.start(), "");
    ASSERT_EQ(cups.command(std::string("lpadmin -p ") + kQueue + " -E -v voctest:" + job_file), 0);
    write_file(data, "pro.dat", new_test_state());
  }

  // The real evaluation, printing through CUPS, at its results menu.
  void start_evaluation_at_results(TmuxPane& pane) {
    ASSERT_TRUE(pane.wait_for("V -Vontade    ou    C -Capacidade")) << pane.text();
    pane.type("v");
    ASSERT_TRUE(pane.wait_for("Qual Opção Deseja:")) << pane.text();
    pane.type("v");
    ASSERT_TRUE(pane.wait_for("I-Imprimir")) << pane.text();
  }

  std::string evaluation_command() const {
    return "unset TARVELIN_PRINTER PRINTER; CUPS_SERVER=" + cups.socket() + " LPDEST=" + kQueue + " exec " +
           ring_program_path(VOCTEST_BIN_DIR "/tarvelin", "dalvo2").string();
  }

  TempDir root;
  TempDir data;
  PrivateCups cups{root.path()};
  std::string job_file = root.file("out/job");
};

TEST_F(CupsPrinting, QueueReceivesTheReportsBytes) {
  const std::string expected = expected_report();
  ASSERT_NE(expected.find("│ 20 │Ind="), std::string::npos) << expected;
  TmuxPane pane(evaluation_command(), data.path());
  start_evaluation_at_results(pane);
  pane.type("i");
  ASSERT_TRUE(pane.wait_for("Qual Opção Deseja:")) << pane.text();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_bytes(job_file).size() < expected.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_bytes(job_file), expected);
  EXPECT_EQ(pane.text().find("Verifique a Impressora"), std::string::npos) << pane.text();
  pane.keys("Escape");
  EXPECT_TRUE(pane.wait_for_exit());
}

class CupsNotPrinting : public CupsPrinting, public ::testing::WithParamInterface<const char*> {};

TEST_P(CupsNotPrinting, ShowsVerifiqueAImpressora) {
  TmuxPane pane(evaluation_command(), data.path());
  start_evaluation_at_results(pane);
  const std::string how = GetParam();
  if (how == "gone") {
    cups.stop();
  } else {
    ASSERT_EQ(cups.command((how == "stopped" ? "cupsdisable " : "cupsreject ") + std::string(kQueue)), 0);
  }
  pane.type("i");
  EXPECT_TRUE(pane.wait_for("Verifique a Impressora")) << pane.text();
  EXPECT_EQ(read_bytes(job_file), "");
  pane.keys("Escape");
}

INSTANTIATE_TEST_SUITE_P(Queue, CupsNotPrinting, ::testing::Values("stopped", "refusing", "gone"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
