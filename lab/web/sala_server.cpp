// `tarvelin-sala`: the lab's pages and WebSockets on the project's HTTP server.
#include "lab/web/sala_server.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "school/roster.h"
#include "web/server.h"

namespace voctest::lab {

using namespace school;

namespace {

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
            << "Página do professor" << (settings.counsellor_on_network ? "" : " (abre só neste computador)")
            << "; não mostre esta chave a ninguém:\n"
            << counsellor_address(settings, port, tls) << "?chave=" << service.access().key() << "\n"
            << "Ctrl+C termina: cada teste é arquivado até onde chegou." << std::endl;

  int sig = 0;
  sigwait(&ending, &sig);
  std::cout << "Encerrando as sessões..." << std::endl;
  service.shutdown();
  server.stop();
  server.wait();
  std::cout << "Fim." << std::endl;
  return 0;
}

}  // namespace voctest::lab
