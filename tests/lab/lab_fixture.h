#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/support/ring.h"

// One tab of a browser, as the lab sees it: what reaches it is kept.
class RecordingSink : public voctest::lab::AttachmentSink {
 public:
  void output(std::string_view bytes, std::uint64_t offset) override {
    out.append(bytes);
    at = offset;
  }
  void control(const std::string& json) override { controls.push_back(json); }
  void detached() override { gone = true; }
  bool saw_control(const std::string& part) const {
    for (const std::string& c : controls) {
      if (c.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string out;
  std::vector<std::string> controls;
  std::uint64_t at = 0;  // the offset of the ring's output after the last bytes
  bool gone = false;
};

// A class directory with a roster, and the lab on an io_context that the
// test runs until what it waits for has happened.
class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(class_dir.file("alunos.csv"), std::ios::binary)
        << "arquivo;nome;turma\r\nana9a;Ana Souza;9A\r\nbruno9a;Bruno Lima;9A\r\n";
    options.class_dir = class_dir.path();
    options.launcher = VOCTEST_BIN_DIR "/tarvelin";
    // Leak checks at a ring program's exit can hang in a pty.
    options.extra_environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"LSAN_OPTIONS", "detect_leaks=0"}};
  }
  void TearDown() override { lab.reset(); }

  voctest::lab::Lab& start_lab() {
    lab = std::make_unique<voctest::lab::Lab>(io, options);
    return *lab;
  }
  std::string code_of(const std::string& student) { return lab->codes().renew({student}).at(0).code; }

  // Runs the io_context until `done` holds; false when `timeout` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Waits for `text` in the output that `sink` received after `from`.
  bool wait_for_text(const RecordingSink& sink, const std::string& text, std::size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return run_until([&] { return sink.out.find(text, from) != std::string::npos; }, timeout);
  }
  voctest::lab::StudentState state_of(const std::string& student) { return lab->state(student).value(); }

  TempDir class_dir;
  boost::asio::io_context io;
  voctest::lab::LabOptions options;
  std::unique_ptr<voctest::lab::Lab> lab;
};
