// Many students at once through the lab's library: each a whole test in a
// ring of its own, keys answered as soon as the screen answers the key
// before (full speed) or after a pause (a person's pace). Prints the time of
// a whole test, key -> screen latency, the rings' memory (PSS) and the
// server's own CPU (this process's, which drives the students too, without
// its sampling of the rings' memory).
//   lab_rings [STUDENTS] [PAUSE_MS] [THINK_S]
// THINK_S (default 0): all students first stop that long at the first
// question, and the server's CPU is measured while nobody types.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/support/children.h"

using namespace voctest::lab;
using namespace voctest;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One step of the script: its keys go out once wait_for appears in output received since the
// previous step's keys.
struct Step {
  const char* wait_for;  // text on the screen, nullptr: any output
  std::string keys;
};

std::vector<Step> whole_test() {
  std::vector<Step> steps = {{"TARVELIN", "x"}, {"Deseja Teste:", "~"}, {"Sexo:", "m"}, {"ANALISE", "r"}};
  // Only question 1 waits for its text; the others follow any output. Question q is step q + 3, so
  // question 1 is step 4 and question 180 is step 183.
  for (int q = 1; q <= 180; ++q) steps.push_back({q == 1 ? "1-" : nullptr, q == 143 ? "1" : "s"});
  steps.push_back({"V -Vontade", "c"});
  steps.push_back({"Deseja Arquivar em Qual Nome: ?", "ana\r"});
  // The text stops before the accented letters, so the match does not depend on their encoding.
  steps.push_back({"Qual Op", "\x1b"});
  return steps;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// PSS splits shared pages among the processes using them, so adding up the rings does not count
// those pages several times. The result is in kB, or 0 if the process has already gone.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

double cpu_seconds() {
  rusage u{};
  // RUSAGE_SELF leaves out child processes, so the rings' own CPU is not counted here.
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Student : public lab::AttachmentSink, public std::enable_shared_from_this<Student> {
 public:
  Student(boost::asio::io_context& io, std::chrono::milliseconds pause, std::vector<double>& latencies, bool hold)
      : timer_(io), pause_(pause), latencies_(latencies), steps_(whole_test()), holding_(hold) {}
  void begin(std::shared_ptr<lab::Attachment> a) {
    attachment_ = std::move(a);
    started_ = Clock::now();
  }
  void output(std::string_view bytes, std::uint64_t) override {
    if (waiting_key_) {
      latencies_.push_back(seconds(Clock::now() - key_sent_) * 1000);
      waiting_key_ = false;
    }
    screen_.append(bytes);
    advance();
  }
  void control(const std::string&) override {}
  void detached() override {
    ended_ = Clock::now();
    done = true;
  }
  double test_seconds() const { return seconds(ended_ - started_); }
  // At the first question the student stops to think until released.
  bool thinking() const { return step_ == kFirstAnswer && armed_ == false && holding_; }
  void release() {
    holding_ = false;
    advance();
  }
  bool screen_has_question() const { return screen_.find("1-", from_) != std::string::npos; }
  bool done = false;
  static constexpr std::size_t kFirstAnswer = 4;

 private:
  void advance() {
    // While a key waits for its timer, more output must not schedule the same step again.
    if (step_ >= steps_.size() || armed_) return;
    const Step& s = steps_[step_];
    if (s.wait_for && screen_.find(s.wait_for, from_) == std::string::npos) return;
    if (step_ == kFirstAnswer && holding_) return;
    armed_ = true;
    // Holding a shared_ptr keeps the student alive while the timer is pending.
    auto send = [self = shared_from_this()] {
      const Step& st = self->steps_[self->step_];
      self->from_ = self->screen_.size();
      self->key_sent_ = Clock::now();
      // Every step but the last is timed: 4 + 180 + 3 steps give 186 samples for a finished test.
      self->waiting_key_ = st.wait_for == nullptr || self->step_ + 1 < self->steps_.size();
      ++self->step_;
      self->armed_ = false;
      // input comes last, so that output arriving during the call already finds the next step,
      // from_ and the start time in place.
      self->attachment_->input(st.keys);
    };
    // The pause applies only to steps without a text to wait for, which are questions 2 to 180.
    // Menu keys and the first answer go at once.
    if (pause_.count() == 0 || s.wait_for) {
      send();
    } else {
      timer_.expires_after(pause_);
      timer_.async_wait([send](boost::system::error_code ec) {
        if (!ec) send();
      });
    }
  }

  boost::asio::steady_timer timer_;
  std::chrono::milliseconds pause_;
  std::vector<double>& latencies_;
  std::vector<Step> steps_;
  std::size_t step_ = 0;
  // Length of screen_ when the last keys were sent. It stays a valid search start because screen_
  // only grows.
  std::size_t from_ = 0;
  bool armed_ = false;
  bool holding_;
  bool waiting_key_ = false;
  std::string screen_;
  std::shared_ptr<lab::Attachment> attachment_;
  Clock::time_point started_, ended_, key_sent_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is rounded down: with 60 values, p 0.5 gives 29.5 and takes index 29, while p 1.0
  // takes index 59, the maximum.
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::chrono::milliseconds pause(argc > 2 ? std::atoi(argv[2]) : 0);
  const std::chrono::seconds think(argc > 3 ? std::atoi(argv[3]) : 0);
  // The process id keeps simultaneous runs in separate directories.
  const fs::path dir = fs::temp_directory_path() / ("lab_rings." + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream roster(dir / "alunos.csv");
    roster << "arquivo;nome;turma\n";
    // The first column must match the keys given to make_missing below.
    for (int i = 0; i < n; ++i) roster << "aluno" << i << ";Aluno " << i << ";9A\n";
  }
  boost::asio::io_context io;
  lab::LabOptions options;
  options.class_dir = dir;
  // All students stay attached at the same time, so the limit has to admit all n.
  options.max_sessions = n;
  options.launcher = VOCTEST_BIN_DIR "/tarvelin";
  lab::Lab lab(io, options);
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("aluno" + std::to_string(i));
  const auto codes = lab.codes().make_missing(keys);

  std::vector<double> latencies;
  std::vector<std::shared_ptr<Student>> students;
  // Taken before attaching, so that starting the sessions counts as server CPU.
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  for (const auto& made : codes) {
    auto s = std::make_shared<Student>(io, pause, latencies, think.count() > 0);
    const lab::AttachResult r = lab.attach(made.code, "127.0.0.1", s);
    if (r.status != lab::AttachStatus::attached) {
      std::fprintf(stderr, "lab_rings: %s not attached\n", made.student.c_str());
      return 1;
    }
    s->begin(r.attachment);
    students.push_back(s);
  }
  // The rings' memory, sampled while they run; the sample with the most rings counts.
  long pss_total = 0;
  std::size_t pss_rings = 0;
  auto last_sample = Clock::now();
  double sampling_cpu = 0;
  auto all_done = [&] { return std::all_of(students.begin(), students.end(), [](const auto& s) { return s->done; }); };
  // Everyone at the first question, thinking: the server's CPU while
  // nobody types.
  auto all_thinking = [&] {
    return std::all_of(students.begin(), students.end(),
                       [](const auto& s) { return s->thinking() && s->screen_has_question(); });
  };
  while (think.count() > 0 && !all_thinking()) io.run_one_for(std::chrono::milliseconds(100));
  // Taken once everyone is thinking, so start-up stays out of the idle figure. Without a think
  // time both waiting loops are skipped.
  const double idle_cpu0 = cpu_seconds();
  const auto idle0 = Clock::now();
  while (Clock::now() - idle0 < think) io.run_one_for(std::chrono::milliseconds(500));
  const double idle_cpu = cpu_seconds() - idle_cpu0;
  const double idle_wall = seconds(Clock::now() - idle0);
  for (const auto& s : students) s->release();
  const double cpu1 = cpu_seconds();
  const auto t1 = Clock::now();
  while (!all_done()) {
    io.run_one_for(std::chrono::milliseconds(100));
    if (Clock::now() - last_sample > std::chrono::milliseconds(500)) {
      last_sample = Clock::now();
      const double sampling0 = cpu_seconds();
      long total = 0;
      const std::vector<pid_t> now = children_of_this_process();  // the rings
      for (const pid_t pid : now) total += pss_kb(pid);
      // As rings end, smaller samples are ignored; on a tie the later one wins. Counts of 60, 60
      // and 45 keep the second sample.
      if (now.size() >= pss_rings) {
        pss_rings = now.size();
        pss_total = total;
      }
      sampling_cpu += cpu_seconds() - sampling0;  // the measuring is not the server's
    }
    // The limit runs from the first attach, thinking time included.
    if (seconds(Clock::now() - t0) > 600) {
      std::fprintf(stderr, "lab_rings: not done in 10 minutes\n");
      return 1;
    }
  }
  // Leaves out the thinking: 5 s to reach the first question, 10 s of thought and 20 s of answers
  // give 25 s. The CPU below is put together the same way, less the sampling.
  const double wall = seconds(Clock::now() - t1) + seconds(idle0 - t0);
  const double cpu = (cpu_seconds() - cpu1) + (idle_cpu0 - cpu0) - sampling_cpu;
  std::vector<double> tests;
  for (const auto& s : students) tests.push_back(s->test_seconds());
  std::size_t archives = 0;
  // The comparison adds 1 for each archive found.
  for (const auto& e : fs::directory_iterator(dir)) archives += e.path().extension() == ".krk";
  std::printf("students %d, pause %lld ms: %zu archives collected in %.2f s\n", n,
              static_cast<long long>(pause.count()), archives, wall);
  std::printf("whole test, attach to the ring's end: p50 %.2f s, max %.2f s\n", percentile(tests, 0.5),
              percentile(tests, 1.0));
  std::printf("key -> screen: p50 %.2f ms, p99 %.2f ms (%zu keys)\n", percentile(latencies, 0.5),
              percentile(latencies, 0.99), latencies.size());
  // A run too short for any sample has no rings to divide by.
  if (pss_rings)
    std::printf("rings' PSS: %.1f MB each (%zu rings)\n",
                static_cast<double>(pss_total) / 1024.0 / static_cast<double>(pss_rings), pss_rings);
  std::printf("server CPU: %.2f s over %.2f s (%.1f %% of a core) while they answer\n", cpu, wall, 100 * cpu / wall);
  if (think.count() > 0)
    std::printf("server CPU: %.3f s over %.1f s (%.2f %% of a core) while all %d think\n", idle_cpu, idle_wall,
                100 * idle_cpu / idle_wall, n);
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Success requires exactly one archive per student.
  return archives == static_cast<std::size_t>(n) ? 0 : 1;
}
