#include "lab/web/counsellor_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/web/sala_pages.h"

namespace voctest::lab {
namespace {

// A counsellor's page as the feed sees it: what it was sent, and what its
// connection holds untaken (set by the test).
class Page : public web::WebSocket {
 public:
  void send(std::string data, bool binary) override {
    const std::lock_guard<std::mutex> hold(mutex);
    EXPECT_FALSE(binary);
    sent.push_back(std::move(data));
  }
  std::size_t buffered() const override { return held; }
  void close(std::string) override { closed = true; }
  const web::Request& request() const override { return request_; }

  std::vector<std::string> messages() {
    const std::lock_guard<std::mutex> hold(mutex);
    return sent;
  }

  std::mutex mutex;
  std::vector<std::string> sent;
  std::atomic<std::size_t> held{0};
  std::atomic<bool> closed{false};

 private:
  web::Request request_;
};

// Waits until `done` holds (5 s at most).
template <typename F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(CounsellorFeed, APageGetsTheStateAtOnceAndChangesTogether) {
  std::atomic<int> made{0};
  CounsellorFeed feed([&] { return "estado " + std::to_string(++made); });
  auto page = std::make_shared<Page>();
  feed.add(page);
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 1; }));
  // Changes that come while one is gathered go in one message.
  for (int i = 0; i < 20; ++i) feed.changed();
  ASSERT_TRUE(eventually([&] { return page->messages().size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page->messages().size(), 2U);
  EXPECT_EQ(page->messages().back(), "estado 2");
  feed.remove(page.get());
  feed.changed();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page->messages().size(), 2U);
}

TEST(CounsellorFeed, ASlowPageIsSkippedAndGetsTheNewestStateOnceDrained) {
  std::atomic<int> made{0};
  CounsellorFeed feed([&] { return "estado " + std::to_string(++made); }, 1000);
  auto slow = std::make_shared<Page>();
  auto quick = std::make_shared<Page>();
  slow->held = 5000;  // past the page's watermark: nothing more is queued for it
  feed.add(slow);
  feed.add(quick);
  ASSERT_TRUE(eventually([&] { return !quick->messages().empty(); }));
  for (int i = 0; i < 3; ++i) {
    const std::size_t had = quick->messages().size();
    feed.changed();
    ASSERT_TRUE(eventually([&] { return quick->messages().size() > had; }));
  }
  EXPECT_TRUE(slow->messages().empty());
  slow->held = 0;
  feed.drained(slow.get());
  ASSERT_TRUE(eventually([&] { return slow->messages().size() == 1; }));
  EXPECT_EQ(slow->messages().front(), "estado " + std::to_string(made.load()));
  // A page that was not skipped is not sent again for its drain.
  const std::size_t quick_had = quick->messages().size();
  feed.drained(quick.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(quick->messages().size(), quick_had);
}

TEST(CounsellorFeed, PastItsPagesTheOldestIsClosed) {
  CounsellorFeed feed([] { return std::string("estado"); }, 1000, 2);
  std::vector<std::shared_ptr<Page>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_shared<Page>());
    feed.add(pages.back());
  }
  EXPECT_TRUE(pages[0]->closed);
  EXPECT_FALSE(pages[1]->closed);
  EXPECT_FALSE(pages[2]->closed);
  ASSERT_TRUE(eventually([&] { return !pages[2]->messages().empty() && !pages[1]->messages().empty(); }));
}

TEST(CounsellorFeed, StoppedItMakesNoState) {
  std::atomic<int> made{0};
  CounsellorFeed feed([&] { return std::to_string(++made); });
  auto page = std::make_shared<Page>();
  feed.add(page);
  ASSERT_TRUE(eventually([&] { return made.load() == 1; }));
  feed.stop();
  feed.changed();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(made.load(), 1);
}

}  // namespace
}  // namespace voctest::lab

namespace {

// A notice that comes while the page is open (a full disk) reaches it with
// the next state, and the page has the place to show it from the start.
TEST(CounsellorFeed, TheLabsNoticeGoesWithTheStateAndHasItsPlaceOnThePage) {
  voctest::lab::CounsellorView view;
  EXPECT_NE(voctest::lab::counsellor_page(view).find("<p class=\"aviso\" id=\"aviso-lab\" role=\"alert\" hidden></p>"),
            std::string::npos);
  view.notice = "O disco da turma está cheio.";
  const auto update = nlohmann::json::parse(voctest::lab::counsellor_update(view, std::chrono::system_clock::now()));
  EXPECT_EQ(update["aviso"], "O disco da turma está cheio.");
  EXPECT_NE(
      voctest::lab::counsellor_page(view).find("id=\"aviso-lab\" role=\"alert\">O disco da turma está cheio.</p>"),
      std::string::npos);
}

}  // namespace
