/*
 * Sends code page 850 text through a PrinterSink and looks at what arrives at the far end.
 * TARVELIN_PRINTER names the target: a plain file receives UTF-8, a character device the bytes
 * unchanged. With the variable unset, the job goes to the lp program found on the PATH. A target
 * that cannot be opened shows up at write, a failing lp only at end_job, and both are reported as
 * device_fault.
 */
#include "common/platform/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "base/errors.h"
#include "tests/support/ring.h"
#include "tests/support/scoped_env.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

// A stand-in for CUPS's lp on the PATH: keeps the job or refuses it.
void fake_lp(const TempDir& dir, int exit_status) {
  const std::string script = dir.file("lp");
  // The script stores its standard input as "job" beside itself, finding the directory from $0,
  // and then ends with the wanted status. It consumes the whole input even when it goes on to
  // refuse the job.
  std::ofstream(script) << "#!/bin/sh\ncat > \"$(dirname \"$0\")/job\"\nexit " << exit_status << "\n";
  chmod(script.c_str(), 0755);
}

TEST(PrinterSink, FileTargetReceivesUtf8) {
  TempDir dir;
  ScopedEnv target("TARVELIN_PRINTER", dir.file("out.txt"));
  PrinterSink sink;
  sink.write("\xB3Prof: Eng.El\x82trico\r\n");
  sink.end_job();
  EXPECT_EQ(read_bytes(dir.file("out.txt")), "│Prof: Eng.Elétrico\r\n");
}

// A character device stands for an old line printer: a pseudo-terminal in
// raw mode passes the bytes through unchanged.
TEST(PrinterSink, CharacterDeviceReceivesCodePage850) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  // This descriptor stays open until the bytes have been read, so the terminal and its raw mode
  // outlast the sink's own opening and closing of the device.
  const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const std::string line = "\xB3Prof: Eng.El\x82trico\r\n";
  {
    ScopedEnv target("TARVELIN_PRINTER", device);
    PrinterSink sink;
    sink.write(line);
    sink.end_job();
  }
  std::string received;
  char buf[256];
  pollfd pfd{master, POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until its full length is there, five seconds
  // pass without data, or read fails.
  while (received.size() < line.size() && poll(&pfd, 1, 5000) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    received.append(buf, static_cast<size_t>(n));
  }
  close(slave);
  close(master);
  EXPECT_EQ(received, line);
}

TEST(PrinterSink, TargetThatCannotBeOpenedIsDeviceFault) {
  TempDir dir;
  ScopedEnv target("TARVELIN_PRINTER", dir.file("no/such/dir/out.txt"));
  PrinterSink sink;
  EXPECT_EQ(error_number_of([&] { sink.write("x"); }), error::device_fault);
}

TEST(PrinterSink, CupsJobGoesToLpWhole) {
  TempDir dir;
  fake_lp(dir, 0);
  // The directory goes in front so that its lp is found first; the old PATH must follow because
  // the script needs cat and dirname.
  ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));
  unsetenv("TARVELIN_PRINTER");
  ScopedEnv no_cups("CUPS_SERVER", dir.file("no-cups.sock"));
  PrinterSink sink;
  sink.write("linha 1\r\n");
  sink.write("\xC4\xC4\r\n");
  sink.end_job();
  EXPECT_EQ(read_bytes(dir.file("job")), "linha 1\r\n──\r\n");
}

TEST(PrinterSink, LpThatRefusesTheJobIsDeviceFault) {
  TempDir dir;
  fake_lp(dir, 1);  // as lp does without a default destination
  ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));
  unsetenv("TARVELIN_PRINTER");
  ScopedEnv no_cups("CUPS_SERVER", dir.file("no-cups.sock"));
  PrinterSink sink;
  sink.write("x\r\n");
  EXPECT_EQ(error_number_of([&] { sink.end_job(); }), error::device_fault);
}

TEST(PrinterSink, NoLpAtAllIsDeviceFault) {
  TempDir dir;
  // The PATH holds nothing but the empty directory, so an lp installed on the machine cannot be
  // found.
  ScopedEnv path("PATH", dir.path());
  unsetenv("TARVELIN_PRINTER");
  ScopedEnv no_cups("CUPS_SERVER", dir.file("no-cups.sock"));
  PrinterSink sink;
  sink.write("x\r\n");
  EXPECT_EQ(error_number_of([&] { sink.end_job(); }), error::device_fault);
}

}  // namespace
