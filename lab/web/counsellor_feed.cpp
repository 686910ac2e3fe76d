#include "lab/web/counsellor_feed.h"

#include <utility>
#include <vector>

namespace voctest::lab {

namespace {
// Changes closer than this go in one message.
constexpr auto kGather = std::chrono::milliseconds(100);
// With nothing new the pages still hear from the server: the minutes they
// show move on, and a page knows the server is there.
constexpr auto kHeartbeat = std::chrono::seconds(30);
}  // namespace

CounsellorFeed::CounsellorFeed(std::function<std::string()> state, std::size_t high_water, std::size_t max_pages)
    : state_(std::move(state)), high_water_(high_water), max_pages_(max_pages) {
  thread_ = std::thread([this] { run(); });
}

CounsellorFeed::~CounsellorFeed() { stop(); }

void CounsellorFeed::stop() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CounsellorFeed::add(const std::shared_ptr<web::WebSocket>& page) {
  std::shared_ptr<web::WebSocket> oldest;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    pages_[page.get()] = Page{page, next_order_++, true};
    if (pages_.size() > max_pages_) {
      auto first = pages_.begin();
      for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (it->second.order < first->second.order) first = it;
      }
      oldest = std::move(first->second.socket);
      pages_.erase(first);
    }
    dirty_ = true;
  }
  if (oldest) oldest->close("outra página do professor aberta");
  wake_.notify_all();
}

void CounsellorFeed::remove(const web::WebSocket* page) {
  const std::lock_guard<std::mutex> hold(mutex_);
  pages_.erase(page);
}

void CounsellorFeed::changed() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    dirty_ = true;
  }
  wake_.notify_all();
}

void CounsellorFeed::drained(const web::WebSocket* page) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto it = pages_.find(page);
    if (it == pages_.end() || !it->second.missed) return;
    dirty_ = true;
  }
  wake_.notify_all();
}

void CounsellorFeed::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kHeartbeat, [this] { return dirty_ || stopping_; });
    if (stopping_) return;
    if (pages_.empty()) {
      dirty_ = false;
      continue;
    }
    wake_.wait_for(lock, kGather, [this] { return stopping_; });
    if (stopping_) return;
    dirty_ = false;
    lock.unlock();
    std::string message = state_();
    lock.lock();
    std::vector<std::shared_ptr<web::WebSocket>> to;
    for (auto& [key, page] : pages_) {
      page.missed = page.socket->buffered() > high_water_;
      if (!page.missed) to.push_back(page.socket);
    }
    lock.unlock();
    for (const auto& socket : to) socket->send(message, false);
    lock.lock();
  }
}

}  // namespace voctest::lab
