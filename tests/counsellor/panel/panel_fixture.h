#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "counsellor/panel/panel_server.h"
#include "content/catalogue.h"
#include "tests/evaluation/evaluation_fixture.h"

// A scored test as the save routine archives it, with the real catalogue:
// professions 1..ranked get falling scores from `top` down, so that `best`
// is first.
inline std::string archive_bytes(int best = 1, int ranked = 30, float study_grade = 6, float sex = 1, float top = 900) {
  StateArrays a = answered_test(3, study_grade);
  build_catalogue(a);
  a.rating[187] = sex;
  float score = top;
  a.score[static_cast<size_t>(best)] = score;
  for (int i = 1, placed = 1; placed < ranked && i <= kProfessions; ++i) {
    if (i == best || a.entry[static_cast<size_t>(i)][0] == '\0') continue;
    score -= 10;
    a.score[static_cast<size_t>(i)] = score;
    ++placed;
  }
  return record_bytes(a, kProfessions);
}

// A panel serving a fresh directory on a free port of 127.0.0.1 and ::1.
class PanelTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::filesystem::path dir = std::filesystem::path(temp.path()) / "arquivos";
  std::unique_ptr<PanelServer> panel;

  void SetUp() override {
    std::filesystem::create_directory(dir);
    panel = std::make_unique<PanelServer>(dir);
    const auto problem = panel->listen(0);
    ASSERT_FALSE(problem) << *problem;
    panel->start();
  }
  void TearDown() override { panel->stop(); }

  void put(const std::string& file_name, const std::string& bytes) const {
    std::ofstream(dir / file_name, std::ios::binary) << bytes;
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", panel->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(20);
    return c;
  }

  // GET with the Host header a browser on this machine sends.
  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const {
    httplib::Client c = client();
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
