#pragma once

// Where the lab's server is reached: the address written on the board and
// the names a browser may send as Host (a name of this machine or one of
// its addresses, never a name a stranger's DNS could point here).

#include <string>
#include <vector>

namespace voctest::lab {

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

// The names a Host header may give (without the port): every address of
// this machine the server listens on, its name, "localhost" (IPv6 in brackets).
std::vector<std::string> accepted_hosts(const std::string& listen_host);

// Is `remote` (a peer's address) this machine: loopback, or one of its own
// interfaces' addresses?
bool is_this_machine(const std::string& remote, const std::vector<std::string>& own_addresses);

}  // namespace voctest::lab
