#pragma once

#include <cerrno>
#include <cstddef>

#include "base/files.h"

// Makes one of the file layer's system calls fail with `err`, for the life
// of the object: calls number `first` (counting from 1) to `first + times - 1`
// of that kind fail without doing anything, the others go to the system.
class FileFault {
 public:
  enum class Call { pread, pwrite, fsync, rename };

  FileFault(Call call, int err, int first = 1, int times = 1 << 30) : saved_(file_system_calls()) {
    s() = {call, err, first, times, 0, 0, saved_};
    FileSystemCalls& calls = file_system_calls();
    switch (call) {
      case Call::pread:
        calls.pread = [](int fd, void* b, size_t n, off_t o) { return fails() ? -1 : s().real.pread(fd, b, n, o); };
        break;
      case Call::pwrite:
        calls.pwrite = [](int fd, const void* b, size_t n, off_t o) {
          return fails() ? -1 : s().real.pwrite(fd, b, n, o);
        };
        break;
      case Call::fsync:
        calls.fsync = [](int fd) { return fails() ? -1 : s().real.fsync(fd); };
        break;
      case Call::rename:
        calls.rename = [](const char* a, const char* b) { return fails() ? -1 : s().real.rename(a, b); };
        break;
    }
  }
  ~FileFault() { file_system_calls() = saved_; }
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;

  int calls() const { return s().seen; }
  int injected() const { return s().injected; }

 private:
  struct State {
    Call call;
    int err;
    int first;
    int times;
    int seen;
    int injected;
    FileSystemCalls real;
  };
  static State& s() {
    static State state;
    return state;
  }
  static bool fails() {
    State& st = s();
    ++st.seen;
    if (st.seen < st.first || st.seen >= st.first + st.times) return false;
    ++st.injected;
    errno = st.err;
    return true;
  }

  FileSystemCalls saved_;
};
