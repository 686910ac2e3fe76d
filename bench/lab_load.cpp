// Many students at once on tarvelin-sala, each a WebSocket client that
// takes the test (bench/measure_lab.sh starts the server and this), or with
// "sondagem" each a page that long-polls as one does where the network
// blocks WebSockets: the output from its offset, the keys by POST.
//
//   lab_load PORT PID CODES_CSV [SESSIONS] [sondagem]
//
// All sessions connect and reach the first question; then it measures
// - the memory of the server with its rings (PSS of the process tree), per session;
// - the server's own CPU for 10 s while every student thinks (no keys);
// - key -> screen update at a person's pace: each session answers a key
//   every 0.5-1.5 s for 20 s, the time from the key to the next frame;
// - a whole test at full speed: every session answers the rest of its test
//   at once and archives it; the time from the first answer to the results.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex results_mutex;
std::vector<double> latencies_ms, whole_tests_s;
std::atomic<int> failures{0};

// One student's page, whichever way it reaches the ring.
class Client {
 public:
  virtual ~Client() = default;
  virtual void send(const std::string& keys) = 0;
  // One piece of the terminal's output (control messages are read past).
  virtual void read_frame() = 0;
  // Reads whatever has arrived already, without waiting.
  virtual void drain() = 0;

  // Reads until the output since the last call holds `text`.
  void wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto until = Clock::now() + timeout;
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() > until) throw std::runtime_error("no \"" + text + "\"");
      read_frame();
    }
    seen_.clear();
  }

 protected:
  std::string seen_;
};

// The code exchanged at /entrar for the student's token, as the page does: the cookie to send.
std::string student_cookie(int port, const std::string& code) {
  net::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
  beast::http::request<beast::http::string_body> req{beast::http::verb::post, "/entrar", 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
  req.set(beast::http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = "codigo=" + code;
  req.prepare_payload();
  beast::http::write(stream, req);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(stream, buffer, res);
  const std::string set(res[beast::http::field::set_cookie]);
  if (res.result_int() != 200 || set.empty()) throw std::runtime_error("/entrar: " + res.body());
  return set.substr(0, set.find(';'));
}

class Student : public Client {
 public:
  Student(int port, const std::string& code) : ws_(io_) {
    tcp::resolver resolver(io_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{5, 0};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(
        websocket::stream_base::decorator([origin, cookie = student_cookie(port, code)](websocket::request_type& r) {
          r.set(beast::http::field::origin, origin);
          r.set(beast::http::field::cookie, cookie);
        }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/sessao");
    ws_.binary(true);
  }
  ~Student() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

  void send(const std::string& keys) override { ws_.write(net::buffer(keys)); }

  void read_frame() override {
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      if (ws_.got_text()) continue;
      seen_ += beast::buffers_to_string(buffer.data());
      return;
    }
  }

  void drain() override {
    while (ws_.next_layer().available() > 0) read_frame();
    seen_.clear();
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

std::string from_base64(const std::string& text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(kDigits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// HTTP/1.1 on a kept-alive connection, opened again when the server closed it.
class HttpConnection {
 public:
  explicit HttpConnection(int port) : port_(port), socket_(io_) {}
  // The student's token, on every request from now on.
  void set_cookie(std::string cookie) { cookie_ = std::move(cookie); }
  std::string request(http::verb verb, const std::string& target, const std::string& body = {},
                      const std::string& type = {}) {
    for (int attempt = 0;; ++attempt) {
      try {
        if (ended_) throw std::runtime_error("ended");
        if (!socket_.is_open()) {
          tcp::resolver resolver(io_);
          net::connect(socket_, resolver.resolve("127.0.0.1", std::to_string(port_)));
        }
        http::request<http::string_body> r(verb, target, 11);
        r.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        r.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
        if (!type.empty()) r.set(http::field::content_type, type);
        if (!cookie_.empty()) r.set(http::field::cookie, cookie_);
        r.body() = body;
        r.prepare_payload();
        http::write(socket_, r);
        beast::flat_buffer buffer;
        http::response<http::string_body> answer;
        http::read(socket_, buffer, answer);
        if (!answer.keep_alive()) socket_.close();
        if (answer.result_int() >= 300)
          throw std::runtime_error(target + ": HTTP " + std::to_string(answer.result_int()));
        return answer.body();
      } catch (const beast::system_error&) {
        beast::error_code ignored;
        socket_.close(ignored);
        if (attempt > 0) throw;
      }
    }
  }
  // From another thread: a request waiting on this connection ends.
  void end() {
    ended_ = true;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

 private:
  std::atomic<bool> ended_{false};
  std::string cookie_;
  int port_;
  net::io_context io_;
  tcp::socket socket_;
};

// A page that long-polls: a thread of its own keeps a poll waiting, as the
// page's loop does, and what arrives is read from here.
class PollingStudent : public Client {
 public:
  PollingStudent(int port, const std::string& code) : keys_(port), polls_(port) {
    const std::string cookie = student_cookie(port, code);
    keys_.set_cookie(cookie);
    polls_.set_cookie(cookie);
    const nlohmann::json opened = nlohmann::json::parse(
        keys_.request(http::verb::post, "/sessao/abrir", "", "application/x-www-form-urlencoded"));
    id_ = opened.value("sessao", "");
    if (id_.empty()) throw std::runtime_error("no session: " + opened.dump());
    take(opened);
    poller_ = std::thread([this] {
      try {
        while (!stop_) {
          const std::string target = "/sessao/saida?sessao=" + id_ + "&desde=" + std::to_string(at_);
          take(nlohmann::json::parse(polls_.request(http::verb::get, target)));
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        error_ = e.what();
        arrived_.notify_all();
      }
    });
  }
  ~PollingStudent() override {
    stop_ = true;
    polls_.end();
    poller_.join();
  }

  void send(const std::string& keys) override {
    keys_.request(http::verb::post, "/sessao/teclas?sessao=" + id_, keys, "application/octet-stream");
  }
  void read_frame() override {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return !pending_.empty() || !error_.empty(); }))
      throw std::runtime_error("no output in 30 s");
    if (!error_.empty()) throw std::runtime_error(error_);
    seen_ += pending_;
    pending_.clear();
  }
  void drain() override {
    std::lock_guard lock(mutex_);
    pending_.clear();
    seen_.clear();
  }

 private:
  void take(const nlohmann::json& answer) {
    const std::string bytes = from_base64(answer.value("dados", ""));
    at_ = answer.value("ate", at_.load());
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    pending_ += bytes;
    arrived_.notify_all();
  }

  HttpConnection keys_, polls_;
  std::string id_;
  std::atomic<std::uint64_t> at_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string pending_, error_;
  std::thread poller_;
};

std::string ratings(int seed) {
  std::string out;
  for (int q = 1; q <= 180; ++q)
    out += q == 143 ? static_cast<char>('1' + seed % 3) : static_cast<char>('0' + (q * seed) % 10);
  return out;
}

long long tree_pss_kb(int pid) {
  long long total = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) total += std::stoll(line.substr(4));
  }
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    for (int child; children >> child;) total += tree_pss_kb(child);
  }
  return total;
}

double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU of the processes under `pid` (the rings), without `pid` itself.
double rings_cpu_seconds(int pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (int child; children >> child;) total += cpu_seconds(child) + rings_cpu_seconds(child);
  }
  return total;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "uso: lab_load PORTA PID CODIGOS.csv [SESSOES] [sondagem]\n";
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const int pid = std::stoi(argv[2]);
  const int sessions = argc > 4 ? std::stoi(argv[4]) : 60;
  const bool polling = argc > 5 && std::string(argv[5]) == "sondagem";
  std::vector<std::string> codes;
  std::ifstream csv(argv[3]);
  std::string line;
  std::getline(csv, line);
  while (std::getline(csv, line) && static_cast<int>(codes.size()) < sessions) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    codes.push_back(line.substr(line.rfind(';') + 1));
  }

  // Phase gates: every session reaches each before any goes on.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  int phase = 0, arrived = 0;
  auto reach = [&](int reached) {
    std::unique_lock lock(gate_mutex);
    if (++arrived == static_cast<int>(codes.size())) {
      arrived = 0;
      phase = reached;
      gate_changed.notify_all();
    }
    gate_changed.wait(lock, [&] { return phase >= reached; });
  };
  std::mutex main_mutex;
  std::condition_variable main_changed;
  int released = 0;
  auto released_to = [&](int p) {
    std::unique_lock lock(main_mutex);
    main_changed.wait(lock, [&] { return released >= p; });
  };
  auto release = [&](int p) {
    std::lock_guard lock(main_mutex);
    released = p;
    main_changed.notify_all();
  };

  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    threads.emplace_back([&, i] {
      bool failed = false;
      try {
        std::unique_ptr<Client> page;
        if (polling) {
          page = std::make_unique<PollingStudent>(port, codes[i]);
        } else {
          page = std::make_unique<Student>(port, codes[i]);
        }
        Client& s = *page;
        s.wait_for("PROFISSIONAL");
        s.send("x");
        s.wait_for("Deseja Teste:");
        s.send("n");
        s.send(std::string(30, 's'));
        s.wait_for("Sexo:");
        s.send("f");
        s.wait_for("D: Detalhada");
        s.send("d");
        s.wait_for("1-Gosta de");
        reach(1);
        released_to(2);  // the memory and idle CPU are measured meanwhile
        // A person's pace: a key every 0.5-1.5 s for 20 s.
        const std::string answers = ratings(static_cast<int>(i) + 3);
        std::mt19937 random(static_cast<unsigned>(i));
        std::uniform_int_distribution<int> pause_ms(500, 1500);
        std::size_t q = 0;
        const auto until = Clock::now() + std::chrono::seconds(20);
        std::vector<double> mine;
        while (Clock::now() < until && q < 60) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
          s.drain();
          const auto t0 = Clock::now();
          s.send(std::string(1, answers[q++]));
          s.read_frame();
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        {
          std::lock_guard lock(results_mutex);
          latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
        }
        reach(3);
        // Full speed: the rest of the test at once, then the archive.
        const auto t0 = Clock::now();
        s.drain();
        s.send(answers.substr(q));
        s.wait_for("C -Capacidade");
        s.send("c");
        s.wait_for("Deseja Arquivar em Qual Nome: ?");
        s.send("teste\r");
        s.wait_for("Qual Opção Deseja:");
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        std::lock_guard lock(results_mutex);
        whole_tests_s.push_back(took);
      } catch (const std::exception& e) {
        std::cerr << "sessão " << i << ": " << e.what() << "\n";
        failed = true;
      }
      if (failed) {
        ++failures;
        // A failed session still passes the gates, so that the others go on.
        for (int p : {1, 3}) {
          std::unique_lock lock(gate_mutex);
          if (phase < p) {
            lock.unlock();
            reach(p);
          }
        }
      }
    });
  }

  {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return phase >= 1; });
  }
  const long long pss = tree_pss_kb(pid);
  const double cpu0 = cpu_seconds(pid), rings0 = rings_cpu_seconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double idle_cpu = (cpu_seconds(pid) - cpu0) / 10.0 * 100.0;
  const double rings_cpu = (rings_cpu_seconds(pid) - rings0) / 10.0 * 100.0;
  release(2);
  for (std::thread& t : threads) t.join();

  std::printf("sessões%s: %zu (falhas: %d)\n", polling ? " por sondagem (long polling)" : " por WebSocket",
              codes.size(), failures.load());
  const double pss_mb = static_cast<double>(pss) / 1024.0;
  std::printf("memória (PSS do servidor com os anéis): %.1f MB no total, %.2f MB por sessão\n", pss_mb,
              pss_mb / static_cast<double>(codes.size()));
  std::printf("CPU com todos pensando (10 s, em tiques de %ld por s): servidor %.2f %% de um núcleo, anéis %.2f %%\n",
              sysconf(_SC_CLK_TCK), idle_cpu, rings_cpu);
  std::printf("tecla -> tela no ritmo de uma pessoa: %zu teclas, p50 %.2f ms, p99 %.2f ms, máx %.2f ms\n",
              latencies_ms.size(), percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99),
              percentile(latencies_ms, 1.0));
  std::printf("teste inteiro a toda velocidade (%zu juntos): p50 %.2f s, máx %.2f s\n", whole_tests_s.size(),
              percentile(whole_tests_s, 0.5), percentile(whole_tests_s, 1.0));
  return failures.load() == 0 ? 0 : 1;
}
