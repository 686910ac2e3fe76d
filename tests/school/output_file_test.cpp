#include "school/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/support/child_process.h"

using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kPieces = {"ne", "w"};

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

fs::file_type type_of(const std::string& path) { return fs::symlink_status(path).type(); }

pid_t finished_process() {
  ChildProcess child([] { _exit(0); });
  child.wait();
  return child.pid();
}

// What -o names, made under dir/out; `after` checks what became of it and
// of what it leads to. A link leads out of the directory, so that a file
// replaced in the link's directory instead of its own shows.
TEST(OutputFile, WhatThePathIsDecidesHowItIsWritten) {
  const bool root = geteuid() == 0;
  int reader = -1;  // of the FIFO, opened before the write so that neither side waits
  struct Case {
    const char* what;
    std::function<void(const TempDir& dir, const TempDir& outside)> make;
    const char* refusal;  // the message's reason, nullptr when written
    std::function<void(const TempDir& dir, const TempDir& outside)> after;
  };
  const auto only_out = [](const TempDir& dir, const TempDir&) {
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"}) << "a temporary left";
  };
  const Case cases[] = {
      {"a regular file", [](const TempDir& dir, const TempDir&) { write_file(dir, "out", "old content"); }, nullptr,
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(read_file(dir, "out"), "new");
         EXPECT_EQ(fs::status(dir.file("out")).permissions(), fs::perms(0644));
         only_out(dir, o);
       }},
      {"a new name", [](const TempDir&, const TempDir&) {}, nullptr,
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(read_file(dir, "out"), "new");
         only_out(dir, o);
       }},
      {"a link to a file in another directory",
       [](const TempDir& dir, const TempDir& outside) {
         write_file(outside, "real.csv", "old content");
         fs::create_symlink(outside.file("real.csv"), dir.file("out"));
       },
       nullptr,
       [&](const TempDir& dir, const TempDir& outside) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::symlink);
         EXPECT_EQ(fs::read_symlink(dir.file("out")), outside.file("real.csv"));
         EXPECT_EQ(read_file(outside, "real.csv"), "new");
         EXPECT_EQ(names_in(outside.path()), std::set<std::string>{"real.csv"});
         only_out(dir, outside);
       }},
      {"a relative link to a name not there yet",
       [](const TempDir& dir, const TempDir&) {
         fs::create_directory(dir.file("sub"));
         fs::create_symlink("sub/new.csv", dir.file("out"));
       },
       nullptr,
       [](const TempDir& dir, const TempDir&) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::symlink);
         EXPECT_EQ(read_file(dir, "sub/new.csv"), "new");
         EXPECT_EQ(names_in(dir.file("sub")), std::set<std::string>{"new.csv"});
       }},
      {"a FIFO",
       [&](const TempDir& dir, const TempDir&) {
         ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0);
         reader = ::open(dir.file("out").c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       nullptr,
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::fifo);
         char got[16] = {};
         EXPECT_EQ(::read(reader, got, sizeof got), 3);
         EXPECT_STREQ(got, "new");
         ::close(reader);
         only_out(dir, o);
       }},
      {"a link to /dev/null",
       [](const TempDir& dir, const TempDir&) { fs::create_symlink("/dev/null", dir.file("out")); }, nullptr,
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::symlink);
         EXPECT_EQ(type_of("/dev/null"), fs::file_type::character);
         only_out(dir, o);
       }},
      // Written into, never replaced: the device reports that it is full.
      {"a link to /dev/full",
       [](const TempDir& dir, const TempDir&) { fs::create_symlink("/dev/full", dir.file("out")); },
       "No space left on device",
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::symlink);
         EXPECT_EQ(type_of("/dev/full"), fs::file_type::character);
         only_out(dir, o);
       }},
      {"a directory", [](const TempDir& dir, const TempDir&) { fs::create_directory(dir.file("out")); },
       "é um diretório",
       [](const TempDir& dir, const TempDir&) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::directory);
         EXPECT_TRUE(fs::is_empty(dir.file("out")));
         EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
       }},
      {"a socket",
       [](const TempDir& dir, const TempDir&) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, dir.file("out").c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
       },
       "não é um arquivo, um FIFO nem um dispositivo de caracteres",
       [&](const TempDir& dir, const TempDir& o) {
         EXPECT_EQ(type_of(dir.file("out")), fs::file_type::socket);
         only_out(dir, o);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir, outside;
    c.make(dir, outside);
    const auto message = write_output_file(dir.file("out"), kPieces);
    if (c.refusal) {
      EXPECT_EQ(message, "não foi possível gravar " + dir.file("out") + ": " + c.refusal) << c.what;
    } else {
      EXPECT_EQ(message, std::nullopt) << c.what;
    }
    SCOPED_TRACE(c.what);
    c.after(dir, outside);
  }

  // A device node of the tool's own, the full device's numbers: it stays a
  // device. Only root can make one.
  if (!root) return;
  TempDir dir;
  ASSERT_EQ(mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_EQ(write_output_file(dir.file("full"), kPieces),
            "não foi possível gravar " + dir.file("full") + ": No space left on device");
  EXPECT_EQ(type_of(dir.file("full")), fs::file_type::character);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"full"});
}

// The tool itself, its standard output a pipe: -o through a link to that
// output writes into the pipe; through a link to /dev/full it fails.
TEST(OutputFile, TheToolWritesThroughALinkToItsOwnOutputAndFailsOnAFullDevice) {
  TempDir dir;
  ArchivedTest{}.write(dir, "aluno.krk");
  fs::create_symlink("/proc/self/fd/1", dir.file("saida.csv"));
  fs::create_symlink("/dev/full", dir.file("cheio.csv"));
  const struct {
    const char* output;
    int status;
    const char* error;
  } cases[] = {
      {"saida.csv", 0, ""},
      {"cheio.csv", 1, "tarvelin-relatorio: não foi possível gravar cheio.csv: No space left on device\n"},
  };
  for (const auto& c : cases) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
    ChildProcess tool([&] {
      if (::chdir(dir.path().c_str()) != 0) _exit(127);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execl(program.c_str(), program.c_str(), "exporta", "-o", c.output, "aluno.krk", nullptr);
    });
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd) {
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      ::close(fd);
      return text;
    };
    // The export is small: it fits the pipe, so reading one after the
    // other cannot stall the tool.
    const std::string written = drain(out[0]);
    const std::string said = drain(err[0]);
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status)) << c.output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.output << ": " << said;
    EXPECT_EQ(said, c.error) << c.output;
    EXPECT_EQ(written.rfind("arquivo,nome_completo,", 0), c.status == 0 ? 0u : std::string::npos) << c.output;
    EXPECT_EQ(type_of(dir.file(c.output)), fs::file_type::symlink) << c.output;
  }
  // .tarvelin/: the tool's own state, where the outputs log is.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".tarvelin", "aluno.krk", "cheio.csv", "saida.csv"}));
  EXPECT_EQ(type_of("/dev/full"), fs::file_type::character);
}

// Writes that stop at their first byte: the writer is then inside a write,
// its temporary made, until a signal ends it.
class StoppedWrites : public FileSystemCalls {
 public:
  explicit StoppedWrites(int ready) : ready_(ready) {}
  ssize_t pwrite(int, const void*, size_t, off_t) override {
    (void)!::write(ready_, "r", 1);
    for (;;) pause();
  }

 private:
  int ready_;
};

TEST(OutputFile, ASignalRemovesTheTemporaryAndOneKillLeftGoesAtTheNextWrite) {
  TempDir dir;
  write_file(dir, "out.csv", "old");
  const std::string alive = std::to_string(getppid());
  const std::set<std::string> others = {
      ".out.csv.tarvelin~" + alive + "~Ab3dEf",                                 // being written by a running process
      ".out.csv.tarvelin~" + std::to_string(finished_process()) + "~backup.1",  // not as the writer names one
      ".other.csv.tarvelin~" + std::to_string(finished_process()) + "~Ab3dEf",  // of another file
      ".out.csv." + std::to_string(finished_process()) + ".Ab3dEf",  // unmarked, as earlier builds named them
      ".out.csv.backup",                                             // the user's own
  };
  for (const std::string& n : others) write_file(dir, n, "partial");
  std::set<std::string> before = others;
  before.insert("out.csv");

  for (const int sig : {SIGTERM, SIGKILL}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ChildProcess child([&] {
      StoppedWrites stopped(ready[1]);
      const ScopedFileSystemCalls in_force(stopped);
      write_output_file(dir.file("out.csv"), kPieces);
      _exit(0);
    });
    ASSERT_TRUE(child);
    const pid_t writer = child.pid();
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(names_in(dir.path()).size(), before.size() + 1) << "the temporary under way";
    ASSERT_EQ(kill(writer, sig), 0);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig) << "ended as the signal does";
    EXPECT_EQ(read_file(dir, "out.csv"), "old");
    std::set<std::string> left = names_in(dir.path());
    if (sig != SIGKILL) {
      EXPECT_EQ(left, before) << strsignal(sig);
      continue;
    }
    for (const std::string& n : before) left.erase(n);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".out.csv.tarvelin~" + std::to_string(writer) + "~", 0), 0u) << *left.begin();
  }
  EXPECT_EQ(write_output_file(dir.file("out.csv"), kPieces), std::nullopt);
  EXPECT_EQ(read_file(dir, "out.csv"), "new");
  EXPECT_EQ(names_in(dir.path()), before);
}

}  // namespace

// Under a umask that would let everyone read, what the tool writes with
// students' data is the counsellor's alone; a file that is there keeps the
// mode its owner gave it.
TEST(OutputFile, NewFilesAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
  TempDir dir;
  write_file(dir, "shared.csv", "old");
  ::chmod(dir.file("shared.csv").c_str(), 0640);
  const ::mode_t old = ::umask(0);
  const auto fresh = write_output_file(dir.file("fresh.csv"), kPieces);
  const auto shared = write_output_file(dir.file("shared.csv"), kPieces);
  ::umask(old);
  ASSERT_FALSE(fresh) << *fresh;
  ASSERT_FALSE(shared) << *shared;
  EXPECT_EQ(fs::status(dir.file("fresh.csv")).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir.file("shared.csv")).permissions(), fs::perms(0640));
  EXPECT_EQ(read_file(dir, "shared.csv"), "new");
}
