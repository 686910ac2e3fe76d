#pragma once

// Where the lab's server is reached: the address written on the board and
// the names a browser may send as Host (a name of this machine or one of
// its addresses, never a name a stranger's DNS could point here).

#include <string>
#include <vector>

struct SalaAddress {
  std::string host = "127.0.0.1";  // --endereco
  int port = 8851;                 // --porta
};

// The addresses of this machine's interfaces that are up, IPv4 first,
// loopback last.
std::vector<std::string> interface_addresses();

// What the students open: "http://HOST:PORT/", where a wildcard address
// (0.0.0.0, ::) stands for this machine's first address on a network.
std::string students_address(const std::string& listen_host, int port, bool tls);

// The Host values the server accepts: every address of this machine, its
// name, "localhost", each with and without the port (IPv6 in brackets).
std::vector<std::string> accepted_hosts(const std::string& listen_host, int port);
