#pragma once

// `tarvelin-sala` and `tarvelin-sala codigos`, as the command line starts them.

#include <string>

#include "lab/web/sala_network.h"
#include "lab/web/sala_service.h"

namespace voctest::lab {

inline constexpr int kSalaDefaultPort = 8851;

struct CodesRequest {
  std::string dir = ".";
  std::string group;        // --turma
  std::string roster_file;  // --alunos
  std::string format = "csv";
  std::string output;   // -o, "" standard output
  SalaAddress address;  // what the slips say to open
};

// Makes the missing codes and writes those made by this run. Returns the
// exit status: 0, 1 when the roster or the output cannot be read or written.
int run_codes(const CodesRequest& request);

// Serves the lab until SIGINT or SIGTERM, then ends every ring (each test
// archived) and returns 0; 1 when the address cannot be had or the roster
// cannot be read.
int run_sala(const SalaSettings& settings);

}  // namespace voctest::lab
