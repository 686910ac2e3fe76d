#include "counsellor/panel/archive_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "base/state_record.h"

namespace {

// A file time counts as settled this long after it; a change within the
// same tick of the file system's clock would leave it as it was.
constexpr std::int64_t kSettledNs = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The directory, opened so that its files are found by name alone.
struct DirectoryHandle {
  explicit DirectoryHandle(const std::filesystem::path& dir) : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) throw std::filesystem::filesystem_error("open", dir, std::error_code(errno, std::generic_category()));
  }
  ~DirectoryHandle() { ::close(fd); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int fd;
};

}  // namespace

std::vector<const ArchiveReport*> ArchiveSnapshot::all() const {
  std::vector<const ArchiveReport*> out;
  out.reserve(reports.size());
  for (const auto& r : reports) out.push_back(r.get());
  return out;
}

const ArchiveReport* ArchiveSnapshot::find(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : reports[it->second].get();
}

std::string ArchiveSnapshot::cached_page(const std::string& key, const std::function<std::string()>& make) const {
  {
    std::lock_guard lock(pages_mutex_);
    if (const auto it = pages_.find(key); it != pages_.end()) return it->second;
  }
  std::string page = make();
  std::lock_guard lock(pages_mutex_);
  return pages_.emplace(key, std::move(page)).first->second;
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
  for (std::size_t i = 0; i < names_.size(); ++i) {
    by_stem_.emplace(names_[i].substr(0, names_[i].size() - kArchiveExtension.size()), i);
  }
  ++listing_generation_;
  return true;
}

std::optional<ArchiveCache::FileKey> ArchiveCache::key_of(int dir_fd, const std::string& name) {
  // Only plain files of the directory itself: a link could lead elsewhere.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileKey{static_cast<std::uintmax_t>(st.st_size), nanoseconds(st.st_mtim), static_cast<std::uint64_t>(st.st_ino)};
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
  if (const auto it = entries_.find(file_name); it != entries_.end() && it->second.key == *key) return it->second.report;
  return read_one(files_[found->second], file_name, *key);
}

std::shared_ptr<const ArchiveReport> ArchiveCache::read_one(const std::filesystem::path& file, const std::string& name,
                                                            const FileKey& key) {
  std::vector<ArchiveReport> fresh = reader_({file});
  if (fresh.size() != 1) throw std::logic_error("the archive reader lost a file");
  auto report = std::make_shared<const ArchiveReport>(std::move(fresh.front()));
  if (entries_.size() < capacity_ || entries_.contains(name)) entries_[name] = Entry{key, report};
  std::lock_guard lock(mutex_);
  ++files_read_;
  cached_ = entries_.size();
  return report;
}

std::shared_ptr<const ArchiveSnapshot> ArchiveCache::refresh() {
  std::lock_guard state(state_mutex_);
  update_listing();
  std::vector<std::pair<std::size_t, FileKey>> listing;  // index in files_, key
  listing.reserve(names_.size());
  {
    const DirectoryHandle dir(dir_);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (const auto key = key_of(dir.fd, names_[i])) listing.emplace_back(i, *key);
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (latest_ && listing_generation_ == snapshot_generation_ && listing == last_listing_) return latest_;
  }

  std::vector<std::filesystem::path> stale;
  std::vector<std::size_t> stale_at;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto it = entries_.find(names_[listing[i].first]);
    if (it == entries_.end() || !(it->second.key == listing[i].second)) {
      stale.push_back(files_[listing[i].first]);
      stale_at.push_back(i);
    }
  }
  std::vector<ArchiveReport> fresh = stale.empty() ? std::vector<ArchiveReport>{} : reader_(stale);
  if (fresh.size() != stale.size()) throw std::logic_error("the archive reader lost files");

  auto snapshot = std::make_shared<ArchiveSnapshot>();
  snapshot->reports.resize(listing.size());
  for (std::size_t k = 0; k < stale_at.size(); ++k) {
    const std::size_t i = stale_at[k];
    auto report = std::make_shared<const ArchiveReport>(std::move(fresh[k]));
    entries_[names_[listing[i].first]] = Entry{listing[i].second, report};
    snapshot->reports[i] = std::move(report);
  }
  std::unordered_set<std::string> present;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const std::string& name = names_[listing[i].first];
    present.insert(name);
    if (!snapshot->reports[i]) snapshot->reports[i] = entries_.at(name).report;
    snapshot->by_name_.emplace(snapshot->reports[i]->name, i);
  }
  // Deleted files leave the cache; beyond the bound, the last in the listing
  // are read again when next asked for.
  std::erase_if(entries_, [&](const auto& e) { return !present.contains(e.first); });
  for (std::size_t i = listing.size(); i-- > 0 && entries_.size() > capacity_;) entries_.erase(names_[listing[i].first]);

  std::lock_guard lock(mutex_);
  files_read_ += stale.size();
  cached_ = entries_.size();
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
