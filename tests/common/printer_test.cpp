#include "common/platform/printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>

#include "common/errors.h"
#include "tests/support/ring.h"

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A stand-in for CUPS's lp on the PATH: keeps the job or refuses it.
void fake_lp(const TempDir& dir, int exit_status) {
  const std::string script = dir.file("lp");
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

TEST(PrinterSink, TargetThatCannotBeOpenedIsDeviceFault) {
  TempDir dir;
  ScopedEnv target("TARVELIN_PRINTER", dir.file("no/such/dir/out.txt"));
  PrinterSink sink;
  EXPECT_EQ(error_number_of([&] { sink.write("x"); }), error::device_fault);
}

TEST(PrinterSink, CupsJobGoesToLpWhole) {
  TempDir dir;
  fake_lp(dir, 0);
  ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));
  unsetenv("TARVELIN_PRINTER");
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
  PrinterSink sink;
  sink.write("x\r\n");
  EXPECT_EQ(error_number_of([&] { sink.end_job(); }), error::device_fault);
}

TEST(PrinterSink, NoLpAtAllIsDeviceFault) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path());
  unsetenv("TARVELIN_PRINTER");
  PrinterSink sink;
  sink.write("x\r\n");
  EXPECT_EQ(error_number_of([&] { sink.end_job(); }), error::device_fault);
}

}  // namespace
