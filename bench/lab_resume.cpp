// Students part-way through their tests on tarvelin-sala, for the resume
// after a killed server (bench/measure_lab.sh):
//
//   lab_resume prepara PORT CODES_CSV SESSIONS   each student answers some questions; prints
//                                                "STUDENT QUESTION" for where each one stands
//   lab_resume retoma PORT CODES_CSV SESSIONS    every student comes back with the same code at
//                                                once and stays connected until ended
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

class Student {
 public:
  Student(int port, const std::string& code) : ws_(io_) {
    tcp::resolver resolver(io_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{5, 0};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/sessao?codigo=" + code);
    ws_.binary(true);
  }
  void send(const std::string& keys) { ws_.write(net::buffer(keys)); }
  void wait_for(const std::string& text) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() > until) throw std::runtime_error("no \"" + text + "\"");
      beast::flat_buffer buffer;
      ws_.read(buffer);
      if (!ws_.got_text()) seen_ += beast::buffers_to_string(buffer.data());
    }
    seen_.clear();
  }
  // Reads what the ring draws until it has been still for `quiet`: it has
  // taken every key and waits for the next.
  void until_still(std::chrono::milliseconds quiet) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    pollfd p{ws_.next_layer().native_handle(), POLLIN, 0};
    while (Clock::now() < until && ::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
    }
  }
  void hold() {
    beast::error_code ec;
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer, ec);
      if (ec && ec != beast::error::timeout && ec.value() != EAGAIN) return;
    }
  }

 private:
  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::string seen_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "uso: lab_resume prepara|retoma PORTA CODIGOS.csv SESSOES\n";
    return 2;
  }
  const std::string mode = argv[1];
  const int port = std::stoi(argv[2]);
  const int sessions = std::stoi(argv[4]);
  std::vector<std::pair<std::string, std::string>> students;  // arquivo, code
  std::ifstream csv(argv[3]);
  std::string line;
  std::getline(csv, line);
  while (std::getline(csv, line) && static_cast<int>(students.size()) < sessions) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    students.emplace_back(line.substr(0, line.find(';')), line.substr(line.rfind(';') + 1));
  }
  std::mutex out;
  std::vector<std::thread> threads;
  int failures = 0;
  for (std::size_t i = 0; i < students.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        Student s(port, students[i].second);
        if (mode == "retoma") {
          s.hold();
          return;
        }
        // The second phase through the hidden key, rapid analysis, then some answers.
        const int answers = 10 + static_cast<int>(i * 7 % 120);
        s.wait_for("TARVELIN");
        s.send("x");
        s.wait_for("Deseja Teste:");
        s.send("~mr");
        s.send(std::string(static_cast<std::size_t>(answers), i % 2 ? 's' : 'n'));
        // The ring takes them while the page reads what it draws.
        s.until_still(std::chrono::milliseconds(800));
        const std::lock_guard hold(out);
        std::printf("%s %d\n", students[i].first.c_str(), 31 + answers);
      } catch (const std::exception& e) {
        const std::lock_guard hold(out);
        std::fprintf(stderr, "lab_resume: %s: %s\n", students[i].first.c_str(), e.what());
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return failures == 0 ? 0 : 1;
}
