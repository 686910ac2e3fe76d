#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/archive_cache.h"
#include "tests/support/ring.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;

namespace {

namespace fs = std::filesystem;

// Counts the files read; a report's assessment, and the name of its one
// ranked profession, tell its file's contents.
struct CountingReader {
  std::vector<std::string>* read;
  std::vector<std::size_t>* batches = nullptr;
  std::vector<ArchiveReport> operator()(const std::vector<fs::path>& files) const {
    if (batches) batches->push_back(files.size());
    std::vector<ArchiveReport> out;
    for (const fs::path& f : files) {
      read->push_back(f.filename().string());
      ArchiveReport r;
      r.file_name = f.filename().string();
      r.name = f.stem().string();
      std::ifstream in(f);
      std::getline(in, r.assessment);
      r.ranked.push_back({1, 1, r.assessment, 900, 100, 1, "Sup"});
      out.push_back(r);
    }
    return out;
  }
};

std::string contents(const ArchiveSummary* s) { return s && !s->best.empty() ? *s->best.front().name : "(none)"; }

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
  EXPECT_EQ(contents(replaced->find("b")), "tres");
  EXPECT_EQ(replaced->find("a"), touched->find("a"));  // kept, not read again

  // A student's whole report is read once, and again only when its file changes.
  EXPECT_EQ(c.report("a")->assessment, "um");
  EXPECT_EQ(c.report("b")->assessment, "tres");
  EXPECT_EQ(read.size(), 6u);
  EXPECT_EQ(c.report("a"), c.report("a"));
  EXPECT_EQ(read.size(), 6u);
  EXPECT_EQ(c.cached(), 2u);

  fs::remove(dir / "a.krk");
  const auto after = c.current();
  EXPECT_EQ(after->find("a"), nullptr);
  EXPECT_EQ(after->archives.size(), 1u);
  EXPECT_EQ(c.report("a"), nullptr);
  EXPECT_EQ(c.cached(), 1u);
  EXPECT_EQ(contents(touched->find("a")), "um");  // a snapshot in use stays whole
}

TEST_F(ArchiveCacheTest, TheMemoryIsBoundedAndTheListingWhole) {
  for (const char* name : {"a.krk", "b.krk", "c.krk", "d.krk"}) put(name, name);
  ArchiveCache c = cache(2);
  EXPECT_EQ(c.current()->archives.size(), 4u);
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(c.report(name)->assessment, std::string(name) + ".krk");
  EXPECT_EQ(c.cached(), 2u);
  const std::size_t files = read.size();
  EXPECT_EQ(c.report("d")->assessment, "d.krk");  // among the last used: kept
  EXPECT_EQ(read.size(), files);
  EXPECT_EQ(c.report("a")->assessment, "a.krk");  // beyond the bound: read again
  EXPECT_EQ(read.size(), files + 1);

  put("e.krk", "e");
  const auto now = c.current();
  EXPECT_EQ(now->archives.size(), 5u);
  EXPECT_EQ(c.cached(), 2u);
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_NE(now->find(name), nullptr) << name;
    EXPECT_EQ(contents(now->find(name)), std::string(name) + (std::string(name) == "e" ? "" : ".krk"));
  }
}

// However many archives, a listing holds the whole reports of one batch at a
// time: the rest of the directory is in summaries.
TEST_F(ArchiveCacheTest, AListingReadsItsFilesInBatches) {
  const std::size_t count = ArchiveCache::kReadBatch * 2 + 1;
  for (std::size_t i = 0; i < count; ++i) put("a" + std::to_string(i) + ".krk", std::to_string(i));
  std::vector<std::size_t> batches;
  ArchiveCache c(dir, 10, CountingReader{&read, &batches});
  const auto all = c.current();
  EXPECT_EQ(all->archives.size(), count);
  EXPECT_EQ(batches, (std::vector<std::size_t>{ArchiveCache::kReadBatch, ArchiveCache::kReadBatch, 1}));
  EXPECT_EQ(contents(all->find("a700")), "700");
  EXPECT_EQ(c.cached(), 0u);
}

// Stopping the panel does not wait for a listing of thousands of files.
TEST_F(ArchiveCacheTest, AnAbandonedListingEndsBetweenBatches) {
  for (std::size_t i = 0; i < ArchiveCache::kReadBatch + 1; ++i) put("a" + std::to_string(i) + ".krk", "x");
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
  auto listing = std::async(std::launch::async, [&] { return c.current(); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return reading; });
  }
  c.abandon();
  {
    std::lock_guard lock(m);
    go_on = true;
    cv.notify_all();
  }
  EXPECT_THROW(listing.get(), std::runtime_error);
  EXPECT_EQ(read.size(), ArchiveCache::kReadBatch);
  EXPECT_THROW(c.current(), std::runtime_error);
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
  EXPECT_EQ(contents(later->find("b")), "dois");
}

TEST_F(ArchiveCacheTest, AMissingDirectoryIsAnError) {
  ArchiveCache c(dir / "nao-existe", 10, CountingReader{&read});
  EXPECT_THROW(c.current(), fs::filesystem_error);
}

}  // namespace
