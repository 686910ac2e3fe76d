/*
 * Checks the file layer from the bottom up: name lookup in the data directory, locks, record
 * files, channels, atomic replacement and scratch directories. A writer works on a temporary
 * beside the target and renames it at the end, so most tests look at the target and the whole
 * directory both before and after. Child processes stand in for writers that die or hold a full
 * disk, and FileFault replaces the file system calls to make a chosen one fail. Process numbers in
 * the names of temporaries decide which leftovers may go.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <system_error>

#include "base/errors.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

// Replaces the old content. The stream is a temporary object that closes at the end of the
// statement, so the bytes can be read as soon as spit returns.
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
  // Names come back in code page 850 with the case they have on disk: the file was made with a
  // capital Ã, which is \xC7, while the lookup above used the small one, \xC6.
  EXPECT_EQ(d.list("*.KRK"), std::vector<std::string>{"JO\xC7O.krk"});
}

TEST(DataDirectory, NamesThatLeaveTheDirectoryAreBadFileNames) {
  TempDir dir;
  DataDirectory d(dir.path());
  // A name with a slash or backslash is refused whole, even "sub/joao.krk", which would stay below
  // the directory. It is not cut down to its last part.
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

// Whether another process could take the lock on `path` now.
bool free_for_another(const std::string& path) {
  // LOCK_NB makes the child fail at once instead of waiting for the lock its parent may hold. It
  // answers by its exit status, and its own lock goes when it exits.
  ChildProcess child([&] {
    const int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  });
  const int status = child.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, HeldWhileItsOwnerLivesAndNeverTakenThroughALink) {
  TempDir dir;
  const std::string path = dir.file(".trava");
  {
    // The inner block sets the life of the lock, so that the check after it runs once the owner is
    // gone.
    const FileLock lock(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(free_for_another(path));
  }
  // The child opens without O_CREAT, so success also shows that the lock file stays behind after
  // the lock is released.
  EXPECT_TRUE(free_for_another(path));

  const std::string link = dir.file("ligacao");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  // The final link is refused with ELOOP even though its target is a lock file that could be
  // opened. The message has to name the path for the user.
  for (const auto& [bad, err] : {std::pair{link, ELOOP}, std::pair{dir.file("falta/.trava"), ENOENT}}) {
    try {
      const FileLock lock(bad);
      ADD_FAILURE() << bad;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), err) << bad;
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(RecordFile, MissingRecordsReadAsZerosAndAMissingFileIsNotCreated) {
  TempDir dir;
  RecordFile f(dir.file("novo.dat"), 4);
  // Record 3 would be bytes 8 to 11. A read beyond the end still gives a full record of zeros, not
  // an error or a short string.
  EXPECT_EQ(f.read(3), std::string(4, '\0'));
  f.close();
  EXPECT_FALSE(std::filesystem::exists(dir.file("novo.dat")));
}

TEST(RecordFile, WriteKeepsTheRecordsBeyondAndShowsAtClose) {
  TempDir dir;
  spit(dir.file("f.dat"), "AAAABBBBCCCC");
  RecordFile f(dir.file("f.dat"), 4);
  // Records count from 1, so record 2 begins at (2 - 1) * 4 = 4. The two bytes given are filled up
  // with zeros to the record length, or the old "BB" would show through.
  f.write(2, "xy");
  EXPECT_EQ(f.read(2), std::string("xy\0\0", 4));
  EXPECT_EQ(read_bytes(dir.file("f.dat")), "AAAABBBBCCCC");  // not yet
  f.close();
  EXPECT_EQ(read_bytes(dir.file("f.dat")), std::string("AAAAxy\0\0CCCC", 12));
}

TEST(RecordFile, AProgramKilledBeforeCloseLeavesTheOldFile) {
  TempDir dir;
  spit(dir.file("pro.dat"), "old content!");
  ChildProcess child([&] {
    RecordFile f(dir.file("pro.dat"), 4);
    f.write(1, "new!");
    f.write(9, "more");
    _exit(0);  // dies without closing
  });
  child.wait();
  EXPECT_EQ(read_bytes(dir.file("pro.dat")), "old content!");
}

// A disk that fills up while the new content is written: the file size
// limit makes the write fail as a full disk does.
TEST(RecordFile, FullDiskAtCloseIsDiskFullAndLeavesTheOldFile) {
  TempDir dir;
  // 215 records of 126 bytes, the same 27090 bytes that the child tries to write.
  const std::string old(27090, 'o');
  spit(dir.file("joao.krk"), old);
  ChildProcess child([&] {
    // By default this signal would end the child at the first write beyond the limit. Ignored, it
    // lets the write return an error that close can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordFile f(dir.file("joao.krk"), 126);
    for (int r = 1; r <= 215; ++r) f.write(r, std::string(126, 'n'));
    // The exit status carries the error number to the parent, which works because it fits in the
    // eight bits of a status. _exit also keeps the child from running the rest of the test.
    _exit(error_number_of([&] { f.close(); }));
  });
  const int status = child.wait();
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
  // Channel 1 is still open, so it cannot be opened again, not even for another file.
  EXPECT_EQ(error_number_of([&] { c.open_random(1, "b.dat", 10); }), error::file_already_open);
  c.close_channel(1);
  c.open_random(1, "A.DAT", 10);
  c.write_record(1, 3, "0123456789");
  // Record 3 of 10 bytes ends at byte 30. The length counts it before the channel is closed.
  EXPECT_EQ(c.file_length(1), 30u);
  c.close_channel(1);
  // Opened as "A.DAT", the channel used the existing "a.dat". Records 1 and 2 take the first 20
  // bytes, so record 3 starts at offset 20.
  EXPECT_EQ(read_bytes(dir.file("a.dat")).substr(20), "0123456789");
  EXPECT_EQ(error_number_of([&] { c.read_record(2, 1); }), error::bad_file_name_or_number);
  EXPECT_EQ(error_number_of([&] { c.open_random(1, "x/y", 10); }), error::bad_file_name);
  c.delete_file("A.dat");
  EXPECT_FALSE(c.data_directory().exists("a.dat"));
}

// Lists entries of each kind and compares without regard to directory order. Comparing the whole
// set is what reveals a forgotten temporary.
std::set<std::string> names_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  return names;
}

// Under the name "x.krk": a link out of the directory to a file, a link to
// a file that does not exist yet, a FIFO, a directory.
TEST(DataDirectory, OnlyRegularFilesExistAndNothingElseIsFollowedOrOpened) {
  TempDir outside;
  const std::string secret = outside.file("passwd");
  spit(secret, "root:x:0:0");
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"link to a file outside", [&](const std::string& p) { std::filesystem::create_symlink(secret, p); }},
      {"link to a missing file",
       [&](const std::string& p) { std::filesystem::create_symlink(outside.file("new"), p); }},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& k : kinds) {
    TempDir dir;
    k.make(dir.file("x.krk"));
    DataDirectory d(dir.path());
    EXPECT_FALSE(d.exists("X.KRK")) << k.what;
    EXPECT_FALSE(d.name_on_disk("x.krk")) << k.what;
    EXPECT_TRUE(d.list("*.krk").empty()) << k.what;
    EXPECT_EQ(error_number_of([&] { d.length("x.krk"); }), error::file_not_found) << k.what;
    EXPECT_EQ(error_number_of([&] { d.remove("x.krk"); }), error::file_not_found) << k.what;
    // The name is taken by something that is not a regular file, so it counts as neither present
    // nor free to create.
    EXPECT_EQ(error_number_of([&] { d.create_if_missing("x.krk"); }), error::path_file_access_error) << k.what;

    RecordFile reader(d.resolve("x.krk"), 4);  // a FIFO would block here for ever
    EXPECT_EQ(reader.read(1), std::string(4, '\0')) << k.what;
    reader.close();
    RecordFile writer(d.resolve("x.krk"), 4);
    writer.write(1, "new!");
    // write only collects the record; the refusal comes at close, when the target would be
    // replaced.
    EXPECT_EQ(error_number_of([&] { writer.close(); }), error::path_file_access_error) << k.what;

    EXPECT_EQ(names_in(dir), std::set<std::string>{"x.krk"}) << k.what;
    // symlink_status looks at the link itself. A plain exists would follow it and report the link
    // to the absent file as gone.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("x.krk")))) << k.what;
    EXPECT_EQ(read_bytes(secret), "root:x:0:0") << k.what;
    // Writing through the dangling link would have created this file outside the directory.
    EXPECT_FALSE(std::filesystem::exists(outside.file("new"))) << k.what;
  }
}

TEST(RecordFile, NewFilesGetTheUsualModeAndOurOwnKeepTheirs) {
  TempDir dir;
  // A new file gets 0666 without the bits of 027, which is 0640. The mask belongs to the whole
  // process, so it is put back before the checks.
  const mode_t saved = umask(027);
  RecordFile fresh(dir.file("novo.krk"), 4);
  fresh.write(1, "abcd");
  fresh.close();
  spit(dir.file("meu.krk"), "old!");
  chmod(dir.file("meu.krk").c_str(), 0600);
  RecordFile mine(dir.file("meu.krk"), 4);
  mine.write(1, "abcd");
  mine.close();
  umask(saved);
  EXPECT_EQ(std::filesystem::status(dir.file("novo.krk")).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(std::filesystem::status(dir.file("meu.krk")).permissions(), std::filesystem::perms(0600));
}

// Replacing a file that belongs to someone else (only root can give one
// away to make the fixture) must not copy that owner's mode.
TEST(RecordFile, AForeignFilesModeIsNotCopied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  TempDir dir;
  spit(dir.file("dele.krk"), "old!");
  // The owner changes before the mode does, because chown can clear the set-user and set-group
  // bits that the next step needs.
  ASSERT_EQ(chown(dir.file("dele.krk").c_str(), 4321, 4321), 0);
  chmod(dir.file("dele.krk").c_str(), 06777);
  const mode_t saved = umask(022);
  RecordFile f(dir.file("dele.krk"), 4);
  f.write(1, "abcd");
  f.close();
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(dir.file("dele.krk").c_str(), &st), 0);
  // 0666 without 022 is 0644: neither the special bits nor the execute bits of the old file
  // survive.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The new file belongs to the running process, as the rename puts another file under the name.
  EXPECT_EQ(st.st_uid, 0u);
}

// Gives a process number that no process holds. The wait matters: a child that has ended but was
// not waited for still occupies its number. The number could be given out again later, so it is
// used soon.
pid_t finished_process() {
  ChildProcess child([] { _exit(0); });
  child.wait();
  return child.pid();
}

TEST(RecordFile, ACommitRemovesTheTemporariesOfWritersThatAreGone) {
  TempDir dir;
  const std::string gone = std::to_string(finished_process());
  // The parent outlives the test and is a different process from this one, which makes it a
  // running writer.
  const std::string alive = std::to_string(getppid());
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {".pro.dat.tarvelin~" + gone + "~Ab3dEf", false},
      {".ana.krk.tarvelin~" + gone + "~x1Y2z3", false},
      {".pro.dat.tarvelin~" + alive + "~Ab3dEf", true},   // being written by a running program
      {".Joao.KRK.tarvelin~" + gone + "~x1Y2z3", false},  // archive names in any case
      {".notas.txt.tarvelin~" + gone + "~Qw12Er", true},  // not a file of the programs
      // The user's own hidden files beside the data files, however much
      // they look like a temporary: only the marker makes one ours.
      {".pro.dat.backup", true},
      {".aluno.krk.backup", true},
      {".pro.dat.99999.abcdef", true},
      {".pro.dat." + gone + ".Ab3dEf", true},  // an earlier build's: its writer cannot be told
      {".pro.dat.Qw12Er", true},
      {".pro.dat.tarvelin~" + gone + "~Ab3dEf.bak", true},
      {"pro.dat.tarvelin~" + gone + "~Ab3dEf", true},
      {".pro.dat.tarvelin~0" + gone + "~Ab3dEf", true},  // no process number has a leading zero
      {".pro.dat.tarvelin~5000000~Ab3dEf", true},        // beyond any process number
      {".pro.dat.tarvelin~-" + gone + "~Ab3dEf", true},
      {".pro.dat.tarvelin~~Ab3dEf", true},
      {".pro.dat.tarvelin-" + gone + "~Ab3dEf", true},
      {".pro.dattarvelin~" + gone + "~Ab3dEf", true},
      {".ana.krk.tarvelin~" + gone + "~Ab3dE", true},  // the unique part is six letters or digits
      {".ana.krk.tarvelin~" + gone + "~Ab3dEfg", true},
      {".ana.krk.tarvelin~" + gone + "~Ab-dEf", true},
      {".krk.tarvelin~" + gone + "~Ab3dEf", true},  // ".krk" alone is no archive name
  };
  for (const auto& f : files) {
    spit(dir.file(f.name), "partial");
    // Each file is made two hours old, so age cannot be what separates those that go from those
    // that stay.
    const utimbuf hours_ago{time(nullptr) - 7200, time(nullptr) - 7200};
    utime(dir.file(f.name).c_str(), &hours_ago);
  }
  RecordFile f(dir.file("pro.dat"), 4);
  f.write(1, "abcd");
  // This one commit of pro.dat also clears the leftovers of ana.krk and Joao.KRK, since a record
  // file's commit looks at the temporaries of the data files in general.
  f.close();
  std::set<std::string> expected{"pro.dat"};
  for (const auto& file : files) {
    if (file.stays) expected.insert(file.name);
  }
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(temporary_name("pro.dat", 42, "AbCdEf"), ".pro.dat.tarvelin~42~AbCdEf");
  // The reverse of temporary_name: the dot in front is dropped and the name ends at the marker, so
  // a name with a dot of its own survives.
  const auto of = temporary_of(".a.b.tarvelin~42~AbCdEf");
  ASSERT_TRUE(of);
  EXPECT_EQ(of->file_name, "a.b");
  EXPECT_EQ(of->writer, 42);
}

// Every write, fsync and rename of a commit, failing in turn: the old file
// stays byte for byte and no temporary is left; an interrupted call is made
// again and the commit succeeds.
TEST(RecordFile, FaultsAtEveryCallOfACommit) {
  using Call = FileFault::Call;
  const std::string old(27090, 'o');
  // Rewrites all 215 records and gives the error number of close, or 0 when it went through.
  auto commit = [](const TempDir& dir) {
    RecordFile f(dir.file("joao.krk"), 126);
    for (int r = 1; r <= 215; ++r) f.write(r, std::string(126, 'n'));
    return error_number_of([&] { f.close(); });
  };
  int writes = 0;
  {
    TempDir dir;
    spit(dir.file("joao.krk"), old);
    // The fault is set for call 1073741824, which is never reached, so this run only counts the
    // writes of a good commit.
    const FileFault count(Call::pwrite, 0, 1 << 30);
    ASSERT_EQ(commit(dir), 0);
    writes = count.calls();
  }
  // More than one write for each of the 215 records. A lower count would mean that the loop below
  // tests fewer points than a commit has.
  ASSERT_GE(writes, 216);
  const struct {
    int err;
    int number;
  } errors[] = {
      {ENOSPC, error::disk_full}, {EIO, error::device_io_error}, {EACCES, error::permission_denied}, {EINTR, 0}};
  int injected = 0;
  for (const auto& e : errors) {
    std::vector<std::pair<Call, int>> points;
    // Each write of the counted run gets its own attempt; fsync and rename are tried at their
    // first call.
    for (int n = 1; n <= writes; ++n) points.emplace_back(Call::pwrite, n);
    points.emplace_back(Call::fsync, 1);
    points.emplace_back(Call::rename, 1);
    for (const auto& [call, n] : points) {
      TempDir dir;
      spit(dir.file("joao.krk"), old);
      // Only the nth call fails, and only once. After EINTR the repeated call therefore succeeds,
      // which is why that row expects 0.
      const FileFault fault(call, e.err, n, 1);
      const int number = commit(dir);
      injected += fault.injected();
      const std::string where = "errno " + std::to_string(e.err) + " at call " + std::to_string(n);
      // Shows that the commit really reached the fault. Without this, a point that is never hit
      // would pass for the EINTR row.
      ASSERT_EQ(fault.injected(), 1) << where;
      EXPECT_EQ(number, e.number) << where;
      EXPECT_EQ(read_bytes(dir.file("joao.krk")), e.err == EINTR ? std::string(27090, 'n') : old) << where;
      EXPECT_EQ(names_in(dir), std::set<std::string>{"joao.krk"}) << where;
    }
  }
  RecordProperty("faults_injected", injected);
}

// Gives 0 when nothing was thrown. Exceptions of other kinds pass through and fail the test.
int errno_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST(AtomicReplace, ContentInPiecesShowsAtCommitWithTheModeAsked) {
  TempDir dir;
  spit(dir.file("out.json"), "old");
  {
    AtomicReplace out(dir.file("out.json"), {.mode = 0640});
    out.append("[1,");
    out.append("2]");
    // Offsets count from 0 here, unlike records: the "1" of "[1,2]" is at offset 1, which gives
    // "[3,2]".
    out.write_at(1, "3");
    EXPECT_EQ(read_bytes(dir.file("out.json")), "old");
    // rename can replace a file in one step only within a file system, so the temporary must lie
    // beside its target.
    EXPECT_EQ(out.temporary().parent_path(), std::filesystem::path(dir.path()));
    EXPECT_EQ(out.temporary().filename().string().rfind(".out.json.tarvelin~" + std::to_string(getpid()) + "~", 0), 0u);
    out.commit();
  }
  EXPECT_EQ(read_bytes(dir.file("out.json")), "[3,2]");
  EXPECT_EQ(std::filesystem::status(dir.file("out.json")).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(names_in(dir), std::set<std::string>{"out.json"});
}

TEST(AtomicReplace, AWriterThatGoesWithoutCommitOrFailsLeavesTheOldFileAndNoTemporary) {
  using Call = FileFault::Call;
  const struct {
    Call call;
    int err;
  } faults[] = {{Call::pwrite, ENOSPC}, {Call::fsync, EIO}, {Call::rename, EACCES}};
  for (const auto& f : faults) {
    TempDir dir;
    spit(dir.file("out.json"), "old");
    const FileFault fault(f.call, f.err);
    // The exception leaves the lambda and destroys the writer on the way, so the temporary has to
    // be gone before the directory is checked.
    EXPECT_EQ(errno_of([&] {
                AtomicReplace out(dir.file("out.json"));
                out.append("new");
                out.commit();
              }),
              f.err);
    EXPECT_EQ(fault.injected(), 1);
    EXPECT_EQ(read_bytes(dir.file("out.json")), "old");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.json"});
  }
  // Here there is no old file: the writer dies at the end of its statement, and neither the target
  // nor a temporary may remain.
  TempDir dir;
  { AtomicReplace(dir.file("out.json")).append("never committed"); }
  EXPECT_TRUE(names_in(dir).empty());
  EXPECT_EQ(errno_of([&] { AtomicReplace(dir.file("no/such/dir/out.json")); }), ENOENT);
}

TEST(AtomicReplace, RemovesTheStaleTemporariesOfTheSameFileOnly) {
  TempDir dir;
  const std::string gone = std::to_string(finished_process());
  const std::string alive = std::to_string(getppid());
  // Unlike a record file's commit, this one matches the target's exact name. Leftovers of
  // other.json and OUT.JSON stay although their writer is gone.
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {".out.json.tarvelin~" + gone + "~Ab3dEf", false},
      {".out.json.tarvelin~" + alive + "~Ab3dEf", true},  // being written
      {".other.json.tarvelin~" + gone + "~Ab3dEf", true},
      {".OUT.JSON.tarvelin~" + gone + "~Ab3dEf", true},  // another file, for the tool
      {".out.json." + gone + ".Ab3dEf", true},           // unmarked: not ours to judge
      {".out.json.Ab3dEf", true},
      {".out.json.backup", true},
  };
  for (const auto& f : files) spit(dir.file(f.name), "partial");
  AtomicReplace out(dir.file("out.json"));
  out.append("{}");
  out.commit();
  std::set<std::string> expected{"out.json"};
  for (const auto& f : files) {
    if (f.stays) expected.insert(f.name);
  }
  EXPECT_EQ(names_in(dir), expected);
}

// A signal handler gets only the signal number, so the descriptor it writes to has to be global.
int g_answer_fd = -1;
// write is among the few calls allowed in a signal handler. The negation before the cast quiets
// the warning about an unused result.
void answer(int) { (void)!::write(g_answer_fd, "a", 1); }

// A writer stopped part-way by a signal: a termination signal removes the
// temporary and ends the process as the signal does; kill -9 leaves it, for
// the next write of the same file to remove.
TEST(AtomicReplace, TerminationSignalsRemoveTheTemporaryAndKillLeavesItForTheNextWrite) {
  const struct {
    int sig;
    bool ignored_before;  // as under nohup
    bool removed;
  } cases[] = {{SIGINT, false, true},
               {SIGTERM, false, true},
               {SIGHUP, false, true},
               {SIGHUP, true, false},
               {SIGKILL, false, false}};
  for (const auto& c : cases) {
    const std::string what = std::string(strsignal(c.sig)) + (c.ignored_before ? ", ignored" : "");
    TempDir dir;
    spit(dir.file("out.json"), "old");
    // Carries "r" from the child once its temporary exists, and "a" from its handler.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ChildProcess child([&] {
      g_answer_fd = ready[1];
      signal(SIGUSR1, answer);
      // Comes before the handlers are installed, because the case is that a signal already ignored
      // stays ignored.
      if (c.ignored_before) signal(c.sig, SIG_IGN);
      remove_temporaries_on_termination_signals();
      AtomicReplace out(dir.file("out.json"));
      out.append("partial");
      (void)!::write(ready[1], "r", 1);
      // pause returns after each handled signal, so the loop keeps the writer alive with its
      // content uncommitted.
      for (;;) pause();
    });
    ASSERT_TRUE(child);
    const pid_t writer = child.pid();
    ::close(ready[1]);
    char byte = 0;
    // Waits until the partial temporary is there, or the signal could come too early. The parent
    // has closed its own write end, so a child that dies first gives 0 bytes here and not a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << what;
    ASSERT_EQ(names_in(dir).size(), 2u) << what;
    ASSERT_EQ(kill(writer, c.sig), 0);
    int status = 0;
    if (c.ignored_before) {
      // A signal of a higher number comes after it: the writer answers it
      // only when the first one left it running.
      ASSERT_EQ(kill(writer, SIGUSR1), 0);
      EXPECT_EQ(::read(ready[0], &byte, 1), 1) << what << ": the writer ended";
      // The signal was ignored, so the writer has to be ended another way. This is why SIGKILL is
      // the expected cause of death for that case.
      kill(writer, SIGKILL);
    }
    ::close(ready[0]);
    status = child.wait();
    // The process must die of the signal and not exit with a status, so that whoever started it
    // can see the cause.
    ASSERT_TRUE(WIFSIGNALED(status)) << what;
    EXPECT_EQ(WTERMSIG(status), c.ignored_before ? SIGKILL : c.sig) << what;
    EXPECT_EQ(read_bytes(dir.file("out.json")), "old") << what;
    const std::set<std::string> left = names_in(dir);
    if (c.removed) {
      EXPECT_EQ(left, std::set<std::string>{"out.json"}) << what;
      continue;
    }
    ASSERT_EQ(left.size(), 2u) << what;
    // The set is sorted and "." comes before "o", so the first entry is the temporary.
    EXPECT_EQ(left.begin()->rfind(".out.json.tarvelin~" + std::to_string(writer) + "~", 0), 0u) << what;
    // The writer has been waited for by now, so its number no longer names a process and its
    // leftover may be removed.
    AtomicReplace next(dir.file("out.json"));
    next.append("new");
    next.commit();
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.json"}) << what;
  }
}

// A private directory for scratch files: 0700, gone with its files when
// its owner goes; one that kill -9 left (its writer gone) is removed by the
// next one made there, while a running writer's and the user's own stay.
TEST(TemporaryDirectory, IsPrivateGoesWithItsFilesAndClearsThoseOfWritersThatAreGone) {
  TempDir dir;
  const std::string gone = std::to_string(finished_process());
  const std::string alive = std::to_string(getppid());
  const struct {
    std::string name;
    bool stays;
  } dirs[] = {
      {".t.xlsx.tarvelin~" + gone + "~Ab3dEf", false},
      {".outra.xlsx.tarvelin~" + gone + "~Ab3dEf", false},  // of whatever file
      {".t.xlsx.tarvelin~" + alive + "~Ab3dEf", true},
      {".t.xlsx." + gone + ".Ab3dEf", true},
      {".fotos.backup", true},
  };
  for (const auto& d : dirs) {
    std::filesystem::create_directory(dir.file(d.name));
    // A file inside each directory means that removal has to empty it first.
    spit(dir.file(d.name) + "/dentro", "x");
  }
  std::filesystem::path made;
  {
    // Making the directory is also what clears the leftovers, whatever file they were for. The
    // block then ends its life before the checks.
    TemporaryDirectory scratch(dir.path(), "t.xlsx");
    made = scratch.path();
    EXPECT_EQ(made.parent_path(), std::filesystem::path(dir.path()));
    EXPECT_EQ(made.filename().string().rfind(".t.xlsx.tarvelin~" + std::to_string(getpid()) + "~", 0), 0u);
    EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all);
    spit((made / "livro.xlsx").string(), "zip");
    spit((made / "outro").string(), "tmp");
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  // Starts empty: the scratch directory and its two files must be gone as well.
  std::set<std::string> expected;
  for (const auto& d : dirs) {
    if (d.stays) expected.insert(d.name);
  }
  EXPECT_EQ(names_in(dir), expected);
}

TEST(FileSystemCalls, AScopedOverrideNestsAndGivesBackTheSystemsCalls) {
  // Kept to compare addresses later. The blocks below end the overrides in the reverse order of
  // their making, and each end must restore the one before.
  FileSystemCalls& system = file_system_calls();
  {
    const FileFault outer(FileFault::Call::fsync, EIO);
    EXPECT_EQ(&file_system_calls(), &outer);
    {
      const FileFault inner(FileFault::Call::rename, EXDEV);
      EXPECT_EQ(&file_system_calls(), &inner);
      // The inner override is set for rename, so fsync goes through it to the outer one, which
      // fails with EIO before the bad descriptor matters.
      EXPECT_EQ(file_system_calls().fsync(-1), -1);
      EXPECT_EQ(errno, EIO) << "passed on to the outer override";
      EXPECT_EQ(outer.injected(), 1);
    }
    EXPECT_EQ(&file_system_calls(), &outer);
  }
  EXPECT_EQ(&file_system_calls(), &system);
  EXPECT_EQ(file_system_calls().fsync(-1), -1);
  // EBADF is the system's own answer to descriptor -1, so the call now reaches the real fsync
  // again.
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
