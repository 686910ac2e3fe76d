#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/console.h"
#include "common/errors.h"
#include "common/platform/headless.h"
#include "tests/support/ring.h"

namespace {

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(DataDirectory, NamesMatchWithoutRegardToCase) {
  TempDir dir;
  spit(dir.file("JOAO.KRK"), "x");
  DataDirectory d(dir.path());
  EXPECT_EQ(d.resolve("joao.krk").filename(), "JOAO.KRK");
  EXPECT_TRUE(d.exists("Joao.Krk"));
  spit(dir.file("pro.dat"), "y");
  EXPECT_EQ(d.resolve("Pro.dat").filename(), "pro.dat");
  EXPECT_EQ(d.resolve("novo.krk").filename(), "novo.krk");  // a new file keeps the name as given
}

TEST(DataDirectory, AccentedNamesAreStoredAsUtf8AndFoldCase) {
  TempDir dir;
  spit(dir.file("JOÃO.krk"), "x");
  DataDirectory d(dir.path());
  EXPECT_TRUE(d.exists("jo\xC6o.krk"));  // "joão" in code page 850
  EXPECT_EQ(d.list("*.KRK"), std::vector<std::string>{"JO\xC7O.krk"});
}

TEST(DataDirectory, NamesThatLeaveTheDirectoryAreBadFileNames) {
  TempDir dir;
  DataDirectory d(dir.path());
  for (const char* name : {"", ".", "..", "../pro.dat", "sub/joao.krk", "/etc/passwd", "a\\b"}) {
    EXPECT_EQ(error_number_of([&] { d.resolve(name); }), error::bad_file_name) << name;
  }
}

TEST(DataDirectory, SystemErrorsMapToConsoleNumbers) {
  EXPECT_EQ(error_from_errno(ENOENT), 53);
  EXPECT_EQ(error_from_errno(ENOSPC), 61);
  EXPECT_EQ(error_from_errno(EACCES), 70);
  EXPECT_EQ(error_from_errno(EROFS), 70);
  EXPECT_EQ(error_from_errno(ENOTDIR), 76);
  EXPECT_EQ(error_from_errno(EISDIR), 75);
  EXPECT_EQ(error_from_errno(ENAMETOOLONG), 64);
}

TEST(RecordFile, MissingRecordsReadAsZerosAndAMissingFileIsCreatedEmpty) {
  TempDir dir;
  RecordFile f(dir.file("novo.dat"), 4);
  EXPECT_EQ(f.read(3), std::string(4, '\0'));
  f.close();
  EXPECT_EQ(read_bytes(dir.file("novo.dat")), "");
}

TEST(RecordFile, WriteKeepsTheRecordsBeyondAndShowsAtClose) {
  TempDir dir;
  spit(dir.file("f.dat"), "AAAABBBBCCCC");
  RecordFile f(dir.file("f.dat"), 4);
  f.write(2, "xy");
  EXPECT_EQ(f.read(2), std::string("xy\0\0", 4));
  EXPECT_EQ(read_bytes(dir.file("f.dat")), "AAAABBBBCCCC");  // not yet
  f.close();
  EXPECT_EQ(read_bytes(dir.file("f.dat")), std::string("AAAAxy\0\0CCCC", 12));
}

TEST(RecordFile, AProgramKilledBeforeCloseLeavesTheOldFile) {
  TempDir dir;
  spit(dir.file("pro.dat"), "old content!");
  const pid_t child = fork();
  if (child == 0) {
    RecordFile f(dir.file("pro.dat"), 4);
    f.write(1, "new!");
    f.write(9, "more");
    _exit(0);  // dies without closing
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(read_bytes(dir.file("pro.dat")), "old content!");
}

// A disk that fills up while the new content is written: the file size
// limit makes the write fail as a full disk does.
TEST(RecordFile, FullDiskAtCloseIsDiskFullAndLeavesTheOldFile) {
  TempDir dir;
  const std::string old(27090, 'o');
  spit(dir.file("joao.krk"), old);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordFile f(dir.file("joao.krk"), 126);
    for (int r = 1; r <= 215; ++r) f.write(r, std::string(126, 'n'));
    _exit(error_number_of([&] { f.close(); }));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), error::disk_full);
  EXPECT_EQ(read_bytes(dir.file("joao.krk")), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(Channels, OpenReadWriteLengthAndErrors) {
  TempDir dir;
  HeadlessPlatform p;
  Console c(p, dir.path());
  c.open_for_append(1, "a.dat");
  EXPECT_EQ(c.file_length(1), 0u);
  EXPECT_EQ(error_number_of([&] { c.open_random(1, "b.dat", 10); }), error::file_already_open);
  c.close_channel(1);
  c.open_random(1, "A.DAT", 10);
  c.write_record(1, 3, "0123456789");
  EXPECT_EQ(c.file_length(1), 30u);
  c.close_channel(1);
  EXPECT_EQ(read_bytes(dir.file("a.dat")).substr(20), "0123456789");
  EXPECT_EQ(error_number_of([&] { c.read_record(2, 1); }), error::bad_file_name_or_number);
  EXPECT_EQ(error_number_of([&] { c.open_random(1, "x/y", 10); }), error::bad_file_name);
  c.delete_file("A.dat");
  EXPECT_FALSE(c.data_directory().exists("a.dat"));
}

}  // namespace
