#pragma once

// The archives of one directory as the panel serves them: every view looks
// at the directory and its files afresh, and a file is read again only when
// its size, modification time or inode changes. The listing keeps a summary
// of each archive, a few hundred bytes where the whole report is tens of
// kilobytes; whole reports, for the students' own pages, stay in memory up
// to a bound.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reports/archive_report.h"

namespace voctest::panel {

// Profession names as the archives hold them, kept once however many
// archives name them.
class NamePool {
 public:
  const std::string* intern(const std::string& name);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

// What the listing pages need of one archive: its row of the index, its part
// in the group's charts and its twenty best.
struct ArchiveSummary {
  struct Placed {
    const std::string* name = nullptr;        // in the pool of the snapshot,
    const std::string* level_text = nullptr;  // as the education level's words are
    float percent = 0;
    std::int16_t index = 0;
    std::uint8_t rank = 0;
    std::uint8_t level = 0;
  };
  static constexpr std::size_t kKeptPlaces = 20;

  std::string file_name;  // with its ".krk"
  std::string name;       // without it
  std::time_t modified = 0;
  std::optional<std::string> damage;
  int sex = 0;
  int school_level = 0;
  int study_grade = 0;
  reports::ScoreMode mode = reports::ScoreMode::mismatch;
  std::vector<Placed> best;  // the twenty best (or all, when fewer), best first

  // Its place in the list, when among those kept.
  const Placed* placed(int profession) const;
};

ArchiveSummary summarize(const reports::ArchiveReport& report, NamePool& names);

// The directory at one moment: its archives in the order people sort names.
class ArchiveSnapshot {
 public:
  std::filesystem::path dir;
  std::vector<std::shared_ptr<const ArchiveSummary>> archives;
  std::shared_ptr<NamePool> names;  // what the summaries' profession names point into

  std::vector<const ArchiveSummary*> all() const;
  // The archive whose name (without ".krk") is exactly `name`, if any.
  const ArchiveSummary* find(const std::string& name) const;
  std::filesystem::path path_of(const ArchiveSummary& archive) const { return dir / archive.file_name; }

 private:
  friend class ArchiveCache;
  std::unordered_map<std::string, std::size_t> by_name_;
};

class ArchiveCache {
 public:
  // Reads the reports of the files given, in their order.
  using Reader = std::function<std::vector<reports::ArchiveReport>(const std::vector<std::filesystem::path>&)>;
  // Whole reports kept for the students' pages (some 12 kB each).
  static constexpr std::size_t kDefaultCapacity = 1000;
  // A listing reads this many files at a time, and holds their whole
  // reports only until they are summarized.
  static constexpr std::size_t kReadBatch = 512;

  explicit ArchiveCache(std::filesystem::path dir, std::size_t capacity = kDefaultCapacity, Reader reader = {});

  // The directory as it is now: a listing that began after this call did.
  // Calls that come while a listing is under way share the next one, so
  // many readers cost one pass over the directory. Throws
  // std::filesystem::filesystem_error when the directory cannot be read.
  std::shared_ptr<const ArchiveSnapshot> current();

  // One archive as it is now, by its name without ".krk": the directory is
  // looked at, but only this file among its archives. Nothing when it is
  // not (or no longer) there.
  std::shared_ptr<const reports::ArchiveReport> report(const std::string& name);

  // The archives (names without ".krk") that `name` stands for as the
  // command line finds a test: the one of exactly that name, otherwise
  // every one equal to it with or without ".krk", case and accents aside,
  // in the listing's order.
  std::vector<std::string> names_like(const std::string& name);

  // A listing under way, and any asked for later, give up between batches
  // of files (std::runtime_error): the panel is stopping.
  void abandon();

  // How many files have been read so far, and how many whole reports are
  // kept (for the tests of the cache).
  std::uint64_t files_read() const;
  std::size_t cached() const;

 private:
  struct FileKey {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
  };
  struct Entry {
    FileKey key;
    std::shared_ptr<const ArchiveSummary> summary;
  };
  struct Kept {
    FileKey key;
    std::shared_ptr<const reports::ArchiveReport> report;
    std::list<std::string>::iterator use;  // its place in kept_order_
  };

  std::shared_ptr<const ArchiveSnapshot> refresh();
  // Takes the directory's listing again when it may have changed; true when
  // it did. With state_mutex_ held.
  bool update_listing();
  // The key of a file of the listing, nothing when it is gone or not a
  // plain file.
  static std::optional<FileKey> key_of(int dir_fd, const std::string& name);
  void keep(const std::string& name, const FileKey& key, std::shared_ptr<const reports::ArchiveReport> report);

  const std::filesystem::path dir_;
  const std::size_t capacity_;
  const Reader reader_;
  std::atomic<bool> abandoned_{false};

  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool refreshing_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t completed_ = 0;
  std::shared_ptr<const ArchiveSnapshot> latest_;
  std::uint64_t files_read_ = 0;
  std::size_t cached_ = 0;

  // What a refresh or a lookup works on, one at a time.
  std::mutex state_mutex_;
  std::shared_ptr<NamePool> names_pool_ = std::make_shared<NamePool>();
  std::vector<std::filesystem::path> files_;                          // the last listing of the directory
  std::vector<std::string> names_;                                    // and the files' names
  std::unordered_map<std::string, std::size_t> by_stem_;              // index in files_ by name without ".krk"
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_;  // and by archive_key()
  std::uint64_t listing_generation_ = 0;                              // counts the listings taken
  std::uint64_t snapshot_generation_ = 0;                             // the listing that latest_ was made from
  FileKey listed_dir_;                                                // the directory's own key when it was taken
  bool files_trusted_ = false;                                        // taken well after the directory last changed
  std::unordered_map<std::string, Entry> entries_;                    // the summary of every file listed, by file name
  std::vector<std::pair<std::size_t, FileKey>> last_listing_;         // index in files_, key
  // Whole reports, by file name, the most recently used first.
  std::unordered_map<std::string, Kept> kept_;
  std::list<std::string> kept_order_;
};

}  // namespace voctest::panel
