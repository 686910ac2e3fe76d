#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content/catalogue.h"
#include "panel/panel_server.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/raw_connection.h"
#include "web/client.h"

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A header's value with its %XX escapes read back, as a browser shows a
// download's name or a redirect's address.
inline std::string decoded(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The rows of the index's table.
inline int rows_in(const std::string& html) {
  int rows = 0;
  for (auto at = html.find("<tr", html.find("<tbody>")); at != std::string::npos; at = html.find("<tr", at + 3)) {
    ++rows;
  }
  return rows;
}

// A scored test as the save routine archives it, with the real catalogue:
// professions 1..ranked get falling scores from `top` down, so that `best`
// is first.
inline std::string archive_bytes(int best = 1, int ranked = 30, float study_grade = 6, float sex = 1, float top = 900) {
  voctest::base::StateArrays a = answered_test(3, study_grade);
  voctest::content::build_catalogue(a);
  a.rating[187] = sex;
  float score = top;
  a.score[static_cast<size_t>(best)] = score;
  for (int i = 1, placed = 1; placed < ranked && i <= voctest::base::kProfessions; ++i) {
    if (i == best || a.entry[static_cast<size_t>(i)][0] == '\0') continue;
    score -= 10;
    a.score[static_cast<size_t>(i)] = score;
    ++placed;
  }
  return record_bytes(a, voctest::base::kProfessions);
}

// Sends `drop` on each connection every 50 ms while it lives: clients that
// never finish their requests.
class Drip {
 public:
  Drip(const std::vector<std::unique_ptr<RawConnection>>& connections, std::string drop)
      : thread_([this, &connections, drop = std::move(drop)] {
          while (!end_) {
            if (!drop.empty())
              for (const auto& c : connections) c->send(drop);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~Drip() {
    end_ = true;
    thread_.join();
  }
  Drip(const Drip&) = delete;
  Drip& operator=(const Drip&) = delete;

 private:
  std::atomic<bool> end_{false};
  std::thread thread_;
};

// `count` connections that have sent `opening`.
inline std::vector<std::unique_ptr<RawConnection>> slow_clients(int port, int count, const std::string& opening) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawConnection>(port));
    EXPECT_TRUE(out.back()->connected());
    if (!opening.empty()) {
      EXPECT_TRUE(out.back()->send(opening));
    }
  }
  return out;
}

// A panel serving a fresh directory on a free port of 127.0.0.1 and ::1.
class PanelTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::filesystem::path dir = std::filesystem::path(temp.path()) / "arquivos";
  std::unique_ptr<voctest::panel::PanelServer> panel;

  virtual voctest::panel::PanelSettings settings() const { return {}; }

  void SetUp() override {
    std::filesystem::create_directory(dir);
    panel = std::make_unique<voctest::panel::PanelServer>(dir, settings());
    const auto problem = panel->listen(0);
    ASSERT_FALSE(problem) << *problem;
    panel->start();
  }
  void TearDown() override { panel->stop(); }

  void put(const std::string& file_name, const std::string& bytes) const {
    std::ofstream(dir / file_name, std::ios::binary) << bytes;
  }

  voctest::web::Client client() const {
    voctest::web::Client c("127.0.0.1", panel->port());
    c.set_timeout(std::chrono::seconds(20));
    return c;
  }

  // GET with the Host header a browser on this machine sends.
  std::optional<voctest::web::Reply> get(const std::string& path, const voctest::web::Headers& headers = {}) const {
    voctest::web::Client c = client();
    return c.Get(path, headers);
  }

  std::string body_of(const std::string& path) const {
    auto res = get(path);
    if (!res) return "(no answer)";
    EXPECT_EQ(res->status, 200) << path;
    return res->body;
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(panel->port()); }
};
