// `tarvelin-sala`: the lab's pages and WebSockets on the project's HTTP server.
#include "lab/web/sala_server.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "school/roster.h"
#include "web/server.h"

namespace voctest::lab {

using namespace school;

namespace {

// Open files a session needs at most: its pty, the ring's side channel,
// the watch on its directory, the student's socket and a page or two.
constexpr rlim_t kFilesPerSession = 6;
constexpr rlim_t kFilesOfTheServer = 128;

// As many open files as the system lets this user have, and the sessions
// that fit in them: past those a student is told the lab is full, rather
// than a ring failing half-way.
int sessions_within_file_limit(int wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t need = static_cast<rlim_t>(wanted) * kFilesPerSession + kFilesOfTheServer;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= need) return wanted;
  const int fit = limit.rlim_cur > kFilesOfTheServer
                      ? static_cast<int>((limit.rlim_cur - kFilesOfTheServer) / kFilesPerSession)
                      : 0;
  std::cerr << "tarvelin-sala: aviso: o limite de arquivos abertos (" << limit.rlim_cur << ") não basta para --sessoes "
            << wanted << "; cabem " << fit
            << " testes ao mesmo tempo, e os demais alunos verão que o laboratório está cheio (aumente com ulimit -n "
            << need << ")\n";
  return fit;
}

bool is_loopback_host(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

std::string counsellor_address(const SalaSettings& s, int port, bool tls) {
  const std::string& host = s.address.host;
  std::string shown;
  if (host == "0.0.0.0" || host.empty() || is_loopback_host(host)) {
    shown = host == "::1" ? "[::1]" : is_loopback_host(host) ? host : "127.0.0.1";
  } else if (host == "::") {
    shown = "[::1]";
  } else {
    shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  }
  return std::string(tls ? "https://" : "http://") + shown + ":" + std::to_string(port) + "/professor";
}

}  // namespace

int run_sala(const SalaSettings& given) {
  SalaSettings settings = given;
  // The rings get a scrubbed environment; a sanitizer's settings (the test
  // builds) are the only thing of ours they keep.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) settings.lab.extra_environment.emplace(name, value);
  }
  settings.lab.max_sessions = sessions_within_file_limit(settings.lab.max_sessions);
  std::string error;
  const std::optional<Roster> roster = load_roster(settings.lab.class_dir, settings.lab.roster_file, error);
  if (!roster) {
    std::cerr << "tarvelin-sala: " << error << "\n";
    return 1;
  }
  if (roster->rows.empty()) {
    std::cerr << "tarvelin-sala: aviso: o cadastro " << kRosterFile << " de " << settings.lab.class_dir.string()
              << " não tem alunos; ninguém poderá entrar até que tenha (e os códigos, com «codigos»).\n";
  }

  // Every thread started from here on leaves the ending signals to sigwait below.
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  SalaService service(settings);
  web::Limits limits;
  // A lab sits behind one address (NAT): room for every session's socket and
  // the pages around them.
  limits.connections = static_cast<std::size_t>(settings.lab.max_sessions) * 3 + 64;
  web::Server server(limits);
  server.set_hosts(accepted_hosts(settings.address.host));
  service.routes(server);

  const bool tls = !settings.certificate.empty();
  if (tls) {
    if (auto problem = server.use_tls(settings.certificate, settings.tls_key)) {
      std::cerr << "tarvelin-sala: " << *problem << "\n";
      return 1;
    }
  }
  if (auto problem = server.listen(settings.address.host, settings.address.port)) {
    std::cerr << "tarvelin-sala: " << *problem << "\n";
    return 1;
  }
  const int port = server.port();
  service.set_students_address(students_address(settings.address.host, port, tls));
  server.start();

  std::cout << "Laboratório do teste vocacional"
            << (settings.lab.group.empty() ? std::string() : ", turma " + settings.lab.group) << ", em "
            << settings.lab.class_dir.string() << "\n"
            << "Endereço para os alunos (escreva no quadro): " << service.students_address() << "\n"
            << (is_loopback_host(settings.address.host)
                    ? "Este endereço serve só este computador; para os computadores do laboratório, use "
                      "--endereco 0.0.0.0 (ou o endereço desta máquina na rede).\n"
                    : "")
            << "Página do professor" << (settings.counsellor_on_network ? "" : " (abre só neste computador)")
            << "; não mostre esta chave a ninguém:\n"
            << counsellor_address(settings, port, tls) << "?chave=" << service.access().key() << "\n"
            << "Ctrl+C termina: os testes completos são arquivados; os que estão no meio ficam guardados, e o "
               "mesmo código continua de onde parou."
            << std::endl;

  int sig = 0;
  sigwait(&ending, &sig);
  std::cout << "Encerrando as sessões..." << std::endl;
  const lab::StopReport left = service.shutdown();
  server.stop();
  server.wait();
  std::cout << "Fim: " << left.archived << (left.archived == 1 ? " teste arquivado" : " testes arquivados")
            << " nesta sessão do servidor; " << left.kept
            << (left.kept == 1 ? " teste guardado para continuar" : " testes guardados para continuar") << "."
            << std::endl;
  return 0;
}

}  // namespace voctest::lab
