#pragma once

// The archives of one directory as the panel serves them: every view looks
// at the directory and its files afresh, and a file is read again only when
// its size, modification time or inode changes. The parsed reports stay in
// memory up to a bound.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "counsellor/archive_report.h"

// The directory at one moment: its archives in the order people sort names.
class ArchiveSnapshot {
 public:
  std::vector<std::shared_ptr<const ArchiveReport>> reports;

  std::vector<const ArchiveReport*> all() const;
  // The archive whose name (without ".krk") is exactly `name`, if any.
  const ArchiveReport* find(const std::string& name) const;

  // Pages that depend on nothing but this snapshot are made once.
  std::string cached_page(const std::string& key, const std::function<std::string()>& make) const;

 private:
  friend class ArchiveCache;
  std::unordered_map<std::string, std::size_t> by_name_;
  mutable std::mutex pages_mutex_;
  mutable std::unordered_map<std::string, std::string> pages_;
};

class ArchiveCache {
 public:
  // Reads the reports of the files given, in their order.
  using Reader = std::function<std::vector<ArchiveReport>(const std::vector<std::filesystem::path>&)>;
  static constexpr std::size_t kDefaultCapacity = 5000;

  explicit ArchiveCache(std::filesystem::path dir, std::size_t capacity = kDefaultCapacity, Reader reader = {});

  // The directory as it is now: a listing that began after this call did.
  // Calls that come while a listing is under way share the next one, so
  // many readers cost one pass over the directory. Throws
  // std::filesystem::filesystem_error when the directory cannot be read.
  std::shared_ptr<const ArchiveSnapshot> current();

  // One archive as it is now, by its name without ".krk": the directory is
  // looked at, but only this file among its archives. Nothing when it is
  // not (or no longer) there.
  std::shared_ptr<const ArchiveReport> report(const std::string& name);

  // How many files have been read so far (for the tests of the cache).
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
    std::shared_ptr<const ArchiveReport> report;
  };

  std::shared_ptr<const ArchiveSnapshot> refresh();
  // Takes the directory's listing again when it may have changed; true when
  // it did. With state_mutex_ held.
  bool update_listing();
  // The key of a file of the listing, nothing when it is gone or not a
  // plain file.
  static std::optional<FileKey> key_of(int dir_fd, const std::string& name);
  std::shared_ptr<const ArchiveReport> read_one(const std::filesystem::path& file, const std::string& name,
                                                const FileKey& key);

  const std::filesystem::path dir_;
  const std::size_t capacity_;
  const Reader reader_;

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
  std::vector<std::filesystem::path> files_;  // the last listing of the directory
  std::vector<std::string> names_;            // and the files' names
  std::unordered_map<std::string, std::size_t> by_stem_;  // index in files_ by name without ".krk"
  std::uint64_t listing_generation_ = 0;   // counts the listings taken
  std::uint64_t snapshot_generation_ = 0;  // the listing that latest_ was made from
  FileKey listed_dir_;                       // the directory's own key when it was taken
  bool files_trusted_ = false;               // taken well after the directory last changed
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::pair<std::size_t, FileKey>> last_listing_;  // index in files_, key
};
