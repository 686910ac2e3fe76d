#include "panel/archive_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "base/state_record.h"
#include "school/archive_files.h"
#include "school/roster.h"

namespace voctest::panel {

using namespace school;
using namespace reports;
using namespace base;

namespace {

// A file time counts as settled this long after it; a change within the
// same tick of the file system's clock would leave it as it was.
constexpr std::int64_t kSettledNs = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The directory, opened so that its files are found by name alone.
struct DirectoryHandle {
  explicit DirectoryHandle(const std::filesystem::path& dir)
      : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) throw std::filesystem::filesystem_error("open", dir, std::error_code(errno, std::generic_category()));
  }
  ~DirectoryHandle() { ::close(fd); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int fd;
};

}  // namespace

const std::string* NamePool::intern(const std::string& name) {
  std::lock_guard lock(mutex_);
  return &*names_.insert(name).first;
}

const ArchiveSummary::Placed* ArchiveSummary::placed(int profession) const {
  for (const Placed& p : best)
    if (p.index == profession) return &p;
  return nullptr;
}

ArchiveSummary summarize(const ArchiveReport& report, NamePool& names) {
  ArchiveSummary s;
  s.file_name = report.file_name;
  s.name = report.name;
  s.modified = report.modified;
  s.damage = report.damage;
  s.sex = report.sex;
  s.school_level = report.school_level;
  s.study_grade = report.study_grade;
  s.mode = report.mode;
  const std::size_t kept = std::min(report.ranked.size(), ArchiveSummary::kKeptPlaces);
  s.best.reserve(kept);
  for (std::size_t k = 0; k < kept; ++k) {
    const RankedProfession& p = report.ranked[k];
    s.best.push_back({names.intern(p.name), names.intern(p.level_text), p.percent, static_cast<std::int16_t>(p.index),
                      static_cast<std::uint8_t>(p.rank), static_cast<std::uint8_t>(p.level)});
  }
  return s;
}

std::vector<const ArchiveSummary*> ArchiveSnapshot::all() const {
  std::vector<const ArchiveSummary*> out;
  out.reserve(archives.size());
  for (const auto& a : archives) out.push_back(a.get());
  return out;
}

const ArchiveSummary* ArchiveSnapshot::find(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : archives[it->second].get();
}

ArchiveCache::ArchiveCache(std::filesystem::path dir, std::size_t capacity, Reader reader)
    : dir_(std::move(dir)),
      capacity_(capacity),
      reader_(reader ? std::move(reader) : [](const std::vector<std::filesystem::path>& files) {
        // What explain_profession needs beyond the five best is some 30 kB
        // a test; the one page that needs it reads its archive again.
        ReportOptions options;
        options.keep_detail = false;
        return read_archive_reports(files, options);
      }) {}

std::shared_ptr<const ArchiveSnapshot> ArchiveCache::current() {
  std::unique_lock lock(mutex_);
  // A listing under way may have missed a change made just before this
  // call; the next one to start cannot have.
  const std::uint64_t wanted = started_ + 1;
  while (completed_ < wanted) {
    if (refreshing_) {
      done_.wait(lock);
      continue;
    }
    refreshing_ = true;
    const std::uint64_t mine = ++started_;
    lock.unlock();
    std::shared_ptr<const ArchiveSnapshot> snapshot;
    try {
      snapshot = refresh();
    } catch (...) {
      lock.lock();
      refreshing_ = false;
      done_.notify_all();
      throw;
    }
    lock.lock();
    latest_ = std::move(snapshot);
    completed_ = mine;
    refreshing_ = false;
    done_.notify_all();
  }
  return latest_;
}

bool ArchiveCache::update_listing() {
  // Sorting the names costs more than looking at every file, so the listing
  // is taken again only when the directory itself changed: an archive saved,
  // renamed or deleted changes its time. A listing taken within a second of
  // such a change is not trusted, as a second change in the same tick of the
  // clock would leave that time as it was.
  struct stat dir_stat {};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool dir_known = ::stat(dir_.c_str(), &dir_stat) == 0;
  const FileKey dir_key{static_cast<std::uintmax_t>(dir_stat.st_size), nanoseconds(dir_stat.st_mtim),
                        static_cast<std::uint64_t>(dir_stat.st_ino)};
  if (dir_known && files_trusted_ && dir_key == listed_dir_) return false;
  std::vector<std::filesystem::path> files = archive_files(dir_);
  std::vector<std::string> names;
  for (const std::filesystem::path& f : files) names.push_back(f.filename().string());
  listed_dir_ = dir_key;
  files_trusted_ = dir_known && nanoseconds(now) - dir_key.modified_ns > kSettledNs;
  if (names == names_) return false;
  files_ = std::move(files);
  names_ = std::move(names);
  by_stem_.clear();
  by_key_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    by_stem_.emplace(names_[i].substr(0, names_[i].size() - kArchiveExtension.size()), i);
    by_key_[archive_key(names_[i])].push_back(i);
  }
  ++listing_generation_;
  return true;
}

std::optional<ArchiveCache::FileKey> ArchiveCache::key_of(int dir_fd, const std::string& name) {
  // Only plain files of the directory itself: a link could lead elsewhere.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileKey{static_cast<std::uintmax_t>(st.st_size), nanoseconds(st.st_mtim),
                 static_cast<std::uint64_t>(st.st_ino)};
}

std::shared_ptr<const ArchiveReport> ArchiveCache::report(const std::string& name) {
  std::lock_guard state(state_mutex_);
  update_listing();
  const auto found = by_stem_.find(name);
  if (found == by_stem_.end()) return nullptr;
  const std::string& file_name = names_[found->second];
  const DirectoryHandle dir(dir_);
  const auto key = key_of(dir.fd, file_name);
  if (!key) return nullptr;
  if (const auto it = kept_.find(file_name); it != kept_.end() && it->second.key == *key) {
    kept_order_.splice(kept_order_.begin(), kept_order_, it->second.use);
    return it->second.report;
  }
  std::vector<ArchiveReport> fresh = reader_({files_[found->second]});
  if (fresh.size() != 1) throw std::logic_error("the archive reader lost a file");
  auto report = std::make_shared<const ArchiveReport>(std::move(fresh.front()));
  keep(file_name, *key, report);
  std::lock_guard lock(mutex_);
  ++files_read_;
  return report;
}

std::vector<std::string> ArchiveCache::names_like(const std::string& name) {
  std::lock_guard state(state_mutex_);
  update_listing();
  const auto stem = [&](std::size_t i) { return names_[i].substr(0, names_[i].size() - kArchiveExtension.size()); };
  if (const auto exact = by_stem_.find(name); exact != by_stem_.end()) return {stem(exact->second)};
  std::vector<std::string> out;
  if (const auto found = by_key_.find(archive_key(name)); found != by_key_.end()) {
    for (const std::size_t i : found->second) out.push_back(stem(i));
  }
  return out;
}

void ArchiveCache::keep(const std::string& name, const FileKey& key, std::shared_ptr<const ArchiveReport> report) {
  if (const auto it = kept_.find(name); it != kept_.end()) {
    kept_order_.erase(it->second.use);
    kept_.erase(it);
  }
  if (capacity_ > 0) {
    kept_order_.push_front(name);
    kept_.emplace(name, Kept{key, std::move(report), kept_order_.begin()});
  }
  while (kept_.size() > capacity_) {
    kept_.erase(kept_order_.back());
    kept_order_.pop_back();
  }
  std::lock_guard lock(mutex_);
  cached_ = kept_.size();
}

void ArchiveCache::abandon() { abandoned_ = true; }

std::shared_ptr<const ArchiveSnapshot> ArchiveCache::refresh() {
  std::lock_guard state(state_mutex_);
  if (abandoned_) throw std::runtime_error("the panel is stopping");
  update_listing();
  std::vector<std::optional<FileKey>> keys(names_.size());
  {
    // Tens of thousands of files take tens of milliseconds to look at one
    // after another, and every view of the listing looks at them all.
    constexpr std::size_t kLookBatch = 2048;
    const DirectoryHandle dir(dir_);
    parallel_for((names_.size() + kLookBatch - 1) / kLookBatch, 0, [&](std::size_t batch) {
      const std::size_t end = std::min(names_.size(), (batch + 1) * kLookBatch);
      for (std::size_t i = batch * kLookBatch; i < end; ++i) keys[i] = key_of(dir.fd, names_[i]);
    });
  }
  std::vector<std::pair<std::size_t, FileKey>> listing;  // index in files_, key
  listing.reserve(names_.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i]) listing.emplace_back(i, *keys[i]);
  }
  {
    std::lock_guard lock(mutex_);
    if (latest_ && listing_generation_ == snapshot_generation_ && listing == last_listing_) return latest_;
  }

  auto snapshot = std::make_shared<ArchiveSnapshot>();
  snapshot->dir = dir_;
  snapshot->names = names_pool_;
  snapshot->archives.resize(listing.size());
  std::vector<std::size_t> stale;  // in listing
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto it = entries_.find(names_[listing[i].first]);
    if (it != entries_.end() && it->second.key == listing[i].second) {
      snapshot->archives[i] = it->second.summary;
    } else {
      stale.push_back(i);
    }
  }
  // In batches, so that only a batch's whole reports are ever in memory.
  for (std::size_t from = 0; from < stale.size(); from += kReadBatch) {
    if (abandoned_) throw std::runtime_error("the panel is stopping");
    const std::size_t to = std::min(stale.size(), from + kReadBatch);
    std::vector<std::filesystem::path> batch;
    for (std::size_t k = from; k < to; ++k) batch.push_back(files_[listing[stale[k]].first]);
    const std::vector<ArchiveReport> fresh = reader_(batch);
    if (fresh.size() != batch.size()) throw std::logic_error("the archive reader lost files");
    for (std::size_t k = from; k < to; ++k) {
      const auto& [at, key] = listing[stale[k]];
      auto summary = std::make_shared<const ArchiveSummary>(summarize(fresh[k - from], *names_pool_));
      entries_[names_[at]] = Entry{key, summary};
      snapshot->archives[stale[k]] = std::move(summary);
    }
  }
  std::unordered_set<std::string> present;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    present.insert(names_[listing[i].first]);
    snapshot->by_name_.emplace(snapshot->archives[i]->name, i);
  }
  // Deleted files leave the cache.
  std::erase_if(entries_, [&](const auto& e) { return !present.contains(e.first); });
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (present.contains(it->first)) {
      ++it;
    } else {
      kept_order_.erase(it->second.use);
      it = kept_.erase(it);
    }
  }

  std::lock_guard lock(mutex_);
  files_read_ += stale.size();
  cached_ = kept_.size();
  last_listing_ = std::move(listing);
  snapshot_generation_ = listing_generation_;
  return snapshot;
}

std::uint64_t ArchiveCache::files_read() const {
  std::lock_guard lock(mutex_);
  return files_read_;
}

std::size_t ArchiveCache::cached() const {
  std::lock_guard lock(mutex_);
  return cached_;
}

}  // namespace voctest::panel
