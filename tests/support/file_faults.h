#pragma once

#include <cerrno>
#include <cstddef>

#include "base/files.h"

// Makes one of the file layer's system calls fail with `err`, for the life
// of the object: calls number `first` (counting from 1) to `first + times - 1`
// of that kind fail without doing anything, the others go to the calls that
// were in force before.
class FileFault : public voctest::base::FileSystemCalls {
 public:
  enum class Call { pread, pwrite, fsync, rename };

  FileFault(Call call, int err, int first = 1, int times = 1 << 30)
      : call_(call), err_(err), first_(first), times_(times) {}
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;

  int calls() const { return seen_; }
  int injected() const { return injected_; }

  ssize_t pread(int fd, void* buf, size_t count, off_t offset) override {
    return fails(Call::pread) ? -1 : real().pread(fd, buf, count, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    return fails(Call::pwrite) ? -1 : real().pwrite(fd, buf, count, offset);
  }
  int fsync(int fd) override { return fails(Call::fsync) ? -1 : real().fsync(fd); }
  int rename(const char* from, const char* to) override { return fails(Call::rename) ? -1 : real().rename(from, to); }

 private:
  voctest::base::FileSystemCalls& real() const { return in_force_.previous(); }
  bool fails(Call call) {
    if (call != call_) return false;
    ++seen_;
    if (seen_ < first_ || seen_ >= first_ + times_) return false;
    ++injected_;
    errno = err_;
    return true;
  }

  Call call_;
  int err_;
  int first_;
  int times_;
  int seen_ = 0;
  int injected_ = 0;
  // Last, so that the calls above are ready before they are in force.
  voctest::base::ScopedFileSystemCalls in_force_{*this};
};
