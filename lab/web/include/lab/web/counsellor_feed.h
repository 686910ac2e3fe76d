#pragma once

// The counsellor's pages kept live: each open page holds a WebSocket, and
// the class's state goes to every one when it changes. The state is made on
// a thread of the feed's own (it asks the lab's thread and reads the form's
// files), never on the server's threads; changes that come while it is made
// are sent together. A page whose connection has not taken what it was sent
// is skipped and gets the newest state once it has: each page makes the
// server hold at most its high watermark and one state.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "web/server.h"

namespace voctest::lab {

class CounsellorFeed {
 public:
  // `state` makes the message every page is sent (a JSON text).
  explicit CounsellorFeed(std::function<std::string()> state, std::size_t high_water = 256 * 1024,
                          std::size_t max_pages = 16);
  ~CounsellorFeed();
  CounsellorFeed(const CounsellorFeed&) = delete;
  CounsellorFeed& operator=(const CounsellorFeed&) = delete;

  // A page opened: it gets the state at once. Past `max_pages` the oldest
  // page is closed (its script opens it again).
  void add(const std::shared_ptr<web::WebSocket>& page);
  void remove(const web::WebSocket* page);
  // Something the pages show changed. Any thread; returns at once.
  void changed();
  // The page's connection took what it held.
  void drained(const web::WebSocket* page);
  // No state is made from now on (before what it reads goes).
  void stop();

 private:
  void run();

  std::function<std::string()> state_;
  std::size_t high_water_, max_pages_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dirty_ = false, stopping_ = false;
  struct Page {
    std::shared_ptr<web::WebSocket> socket;
    std::uint64_t order = 0;
    bool missed = false;  // skipped while behind
  };
  std::map<const web::WebSocket*, Page> pages_;
  std::uint64_t next_order_ = 0;
  std::thread thread_;
};

}  // namespace voctest::lab
