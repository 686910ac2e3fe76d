#pragma once

// The browser tests' two helpers: a child process spoken to through pipes,
// and Debian's chromium driven through it by playwright-core
// (tests/lab/web/navegador.js), one JSON command a line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace voctest::browser_test {

inline const std::filesystem::path kBrowserSource = std::filesystem::path(__FILE__).parent_path();
inline const std::filesystem::path kBrowserModules = kBrowserSource / "../../../lab/web/node_modules";

// A child process (in a process group of its own, ended with it) with its
// standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    process_ = std::make_unique<ChildProcess>([&] {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    });
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    end(SIGTERM);
    ::close(from_);
  }
  // Sends `sig` (0: none) and waits for the process to end; its status.
  int end(int sig) {
    if (!ended_) {
      if (sig != 0) ::kill(process_->pid(), sig);
      status_ = process_->wait();
      ended_ = true;
    }
    return status_;
  }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  }
  // The next line of its output; throws after `timeout`.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no answer in time");
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the process ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid() const { return process_->pid(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  int to_ = -1, from_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string buffer_;
};

// The browser, one page per student in a context of its own.
class Navegador {
 public:
  // Chromium through playwright-core; or another browser's driver of the same commands.
  explicit Navegador(const std::string& driver = "navegador.js")
      : node_({"/usr/bin/node", (kBrowserSource / driver).string()}) {}
  nlohmann::json call(nlohmann::json command) {
    node_.write_line(command.dump());
    const nlohmann::json answer = nlohmann::json::parse(node_.read_line());
    if (!answer.value("ok", false)) throw std::runtime_error(command.dump() + ": " + answer.value("erro", ""));
    return answer;
  }
  void open(const std::string& page, const std::string& url) {
    call({{"op", "abrir"}, {"pagina", page}, {"url", url}});
  }
  void close(const std::string& page) { call({{"op", "fechar"}, {"pagina", page}}); }
  // A tab of the same browser as `of` (its cookies), and a tab closed alone.
  void tab(const std::string& page, const std::string& of, const std::string& url) {
    call({{"op", "aba"}, {"pagina", page}, {"de", of}, {"url", url}});
  }
  void close_tab(const std::string& page) { call({{"op", "fechar_aba"}, {"pagina", page}}); }
  void code(const std::string& page, const std::string& code) {
    call({{"op", "codigo"}, {"pagina", page}, {"codigo", code}});
  }
  void type(const std::string& page, const std::string& text) {
    call({{"op", "teclas"}, {"pagina", page}, {"texto", text}});
  }
  void key(const std::string& page, const std::string& name) {
    call({{"op", "tecla"}, {"pagina", page}, {"nome", name}});
  }
  std::string wait_for(const std::string& page, const std::string& text, int ms = 30000) {
    return call({{"op", "esperar"}, {"pagina", page}, {"texto", text}, {"ms", ms}})["tela"];
  }
  nlohmann::json eval(const std::string& page, const std::string& js) {
    return call({{"op", "avaliar"}, {"pagina", page}, {"js", js}})["valor"];
  }
  nlohmann::json axe(const std::string& page, const std::vector<std::string>& excluded = {}) {
    return call({{"op", "axe"}, {"pagina", page}, {"sem_contraste", excluded}})["violacoes"];
  }

 private:
  Child node_;
};

inline std::string firefox_missing() {
  if (access("/usr/bin/firefox-esr", X_OK) != 0) return "no firefox-esr (Debian package firefox-esr)";
  if (!std::filesystem::exists(kBrowserModules / "puppeteer-core")) return "no puppeteer-core (scripts/deps.sh test)";
  return "";
}

inline std::string browser_missing() {
  if (access("/usr/bin/chromium", X_OK) != 0) return "no chromium (Debian package chromium)";
  if (access("/usr/bin/node", X_OK) != 0) return "no node";
  if (!std::filesystem::exists(kBrowserModules / "playwright-core") ||
      !std::filesystem::exists(kBrowserModules / "axe-core")) {
    return "no playwright-core/axe-core (scripts/deps.sh test)";
  }
  return "";
}

}  // namespace voctest::browser_test
