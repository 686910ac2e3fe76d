#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "counsellor/panel/archive_cache.h"
#include "tests/support/ring.h"

namespace {

namespace fs = std::filesystem;

// Counts the files read; a report's name tells its file's contents.
struct CountingReader {
  std::vector<std::string>* read;
  std::vector<ArchiveReport> operator()(const std::vector<fs::path>& files) const {
    std::vector<ArchiveReport> out;
    for (const fs::path& f : files) {
      read->push_back(f.filename().string());
      ArchiveReport r;
      r.file_name = f.filename().string();
      r.name = f.stem().string();
      std::ifstream in(f);
      std::getline(in, r.assessment);
      out.push_back(r);
    }
    return out;
  }
};

class ArchiveCacheTest : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path dir{temp.path()};
  std::vector<std::string> read;

  void put(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  ArchiveCache cache(std::size_t capacity = ArchiveCache::kDefaultCapacity) {
    return ArchiveCache(dir, capacity, CountingReader{&read});
  }
};

TEST_F(ArchiveCacheTest, AFileIsReadAgainOnlyWhenItChanges) {
  put("a.krk", "um");
  put("b.krk", "dois");
  ArchiveCache c = cache();
  const auto first = c.current();
  EXPECT_EQ(read, (std::vector<std::string>{"a.krk", "b.krk"}));
  EXPECT_EQ(c.current(), first);  // nothing changed: the same snapshot
  EXPECT_EQ(read.size(), 2u);

  // Same size and a new time; then a new file of the same size in its place.
  fs::last_write_time(dir / "a.krk", fs::last_write_time(dir / "a.krk") + std::chrono::seconds(5));
  const auto touched = c.current();
  EXPECT_EQ(read.back(), "a.krk");
  EXPECT_EQ(read.size(), 3u);
  put("b.tmp", "tres");
  fs::rename(dir / "b.tmp", dir / "b.krk");
  const auto replaced = c.current();
  EXPECT_EQ(read.size(), 4u);
  ASSERT_NE(replaced->find("b"), nullptr);
  EXPECT_EQ(replaced->find("b")->assessment, "tres");
  EXPECT_EQ(replaced->find("a"), touched->find("a"));  // kept, not read again

  fs::remove(dir / "a.krk");
  const auto after = c.current();
  EXPECT_EQ(after->find("a"), nullptr);
  EXPECT_EQ(after->reports.size(), 1u);
  EXPECT_EQ(c.cached(), 1u);
  EXPECT_EQ(touched->find("a")->assessment, "um");  // a snapshot in use stays whole
}

TEST_F(ArchiveCacheTest, TheMemoryIsBoundedAndTheListingWhole) {
  for (const char* name : {"a.krk", "b.krk", "c.krk", "d.krk"}) put(name, name);
  ArchiveCache c = cache(2);
  EXPECT_EQ(c.current()->reports.size(), 4u);
  EXPECT_EQ(c.cached(), 2u);
  put("e.krk", "e");
  const auto now = c.current();
  EXPECT_EQ(now->reports.size(), 5u);
  EXPECT_EQ(c.cached(), 2u);
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_NE(now->find(name), nullptr) << name;
    EXPECT_EQ(now->find(name)->assessment, std::string(name) + (std::string(name) == "e" ? "" : ".krk"));
  }
}

// A view asked for while a listing is under way may not be served by that
// listing: the file saved just before the call must be in what it gets.
TEST_F(ArchiveCacheTest, ACallDuringAListingGetsTheNextOne) {
  put("a.krk", "um");
  std::mutex m;
  std::condition_variable cv;
  bool reading = false, go_on = false;
  ArchiveCache c(dir, 10, [&](const std::vector<fs::path>& files) {
    {
      std::unique_lock lock(m);
      reading = true;
      cv.notify_all();
      cv.wait(lock, [&] { return go_on; });
    }
    return CountingReader{&read}(files);
  });
  auto first = std::async(std::launch::async, [&] { return c.current(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return reading; });
  }
  put("b.krk", "dois");
  auto second = std::async(std::launch::async, [&] { return c.current(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it come while the first is read
  {
    std::lock_guard lock(m);
    go_on = true;
    cv.notify_all();
  }
  EXPECT_EQ(first.get()->find("b"), nullptr);
  const auto later = second.get();
  ASSERT_NE(later->find("b"), nullptr);
  EXPECT_EQ(later->find("b")->assessment, "dois");
}

TEST_F(ArchiveCacheTest, AMissingDirectoryIsAnError) {
  ArchiveCache c(dir / "nao-existe", 10, CountingReader{&read});
  EXPECT_THROW(c.current(), fs::filesystem_error);
}

}  // namespace
