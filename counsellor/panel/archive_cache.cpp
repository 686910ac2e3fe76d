#include "counsellor/panel/archive_cache.h"

#include <sys/stat.h>

#include <unordered_set>
#include <utility>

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

std::shared_ptr<const ArchiveSnapshot> ArchiveCache::refresh() {
  std::vector<std::pair<std::string, FileKey>> listing;
  std::vector<std::filesystem::path> paths;
  for (const std::filesystem::path& file : archive_files(dir_)) {
    // Only plain files of the directory itself: a link could lead elsewhere.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const FileKey key{static_cast<std::uintmax_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::uint64_t>(st.st_ino)};
    listing.emplace_back(file.filename().string(), key);
    paths.push_back(file);
  }
  {
    std::lock_guard lock(mutex_);
    if (latest_ && listing == last_listing_) return latest_;
  }

  std::vector<std::filesystem::path> stale;
  std::vector<std::size_t> stale_at;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto it = entries_.find(listing[i].first);
    if (it == entries_.end() || !(it->second.key == listing[i].second)) {
      stale.push_back(paths[i]);
      stale_at.push_back(i);
    }
  }
  std::vector<ArchiveReport> fresh = stale.empty() ? std::vector<ArchiveReport>{} : reader_(stale);

  auto snapshot = std::make_shared<ArchiveSnapshot>();
  snapshot->reports.resize(listing.size());
  for (std::size_t k = 0; k < stale_at.size() && k < fresh.size(); ++k) {
    const std::size_t i = stale_at[k];
    auto report = std::make_shared<const ArchiveReport>(std::move(fresh[k]));
    entries_[listing[i].first] = Entry{listing[i].second, report};
    snapshot->reports[i] = std::move(report);
  }
  std::unordered_set<std::string> present;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    present.insert(listing[i].first);
    if (!snapshot->reports[i]) snapshot->reports[i] = entries_.at(listing[i].first).report;
    snapshot->by_name_.emplace(snapshot->reports[i]->name, i);
  }
  // Deleted files leave the cache; beyond the bound, the last in the listing
  // are read again when next asked for.
  std::erase_if(entries_, [&](const auto& e) { return !present.contains(e.first); });
  for (std::size_t i = listing.size(); i-- > 0 && entries_.size() > capacity_;) entries_.erase(listing[i].first);

  std::lock_guard lock(mutex_);
  files_read_ += stale.size();
  cached_ = entries_.size();
  last_listing_ = std::move(listing);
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
