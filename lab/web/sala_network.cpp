/*
 * Works out the addresses and names under which this machine is reached. interface_addresses asks
 * the system on each call and keeps no state; students_address takes its first entry for a
 * wildcard host, and accepted_hosts takes them all. Its order is thus part of its contract.
 */
#include "lab/web/sala_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace voctest::lab {

namespace {

// An empty host counts as listening everywhere, like 0.0.0.0.
bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::" || host.empty(); }

bool is_loopback(const std::string& a) { return a.rfind("127.", 0) == 0 || a == "::1"; }

// A colon marks IPv6, which needs brackets before a port: "::1" becomes "[::1]".
std::string host_part(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

std::vector<std::string> interface_addresses() {
  std::vector<std::string> v4, v6, loop;
  ifaddrs* list = nullptr;
  // The result is never empty, here or at the end, so students_address may call front() unchecked.
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address at all; reading its family would then dereference null.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) continue;  // needs a zone, no use on a board
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    const std::string address = text;
    auto& bucket = is_loopback(address) ? loop : i->ifa_addr->sa_family == AF_INET ? v4 : v6;
    if (std::find(bucket.begin(), bucket.end(), address) == bucket.end()) bucket.push_back(address);
  }
  freeifaddrs(list);
  v4.insert(v4.end(), v6.begin(), v6.end());
  v4.insert(v4.end(), loop.begin(), loop.end());
  if (v4.empty()) v4.push_back("127.0.0.1");
  return v4;
}

std::string students_address(const std::string& listen_host, int port, bool tls) {
  std::string host = listen_host;
  if (is_wildcard(host)) host = interface_addresses().front();
  return std::string(tls ? "https://" : "http://") + host_part(host) + ":" + std::to_string(port) + "/";
}

std::vector<std::string> accepted_hosts(const std::string& listen_host) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "[::1]"};
  char name[256] = {};
  // One byte less than the zeroed buffer, so a name cut short still ends in a null.
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
    names.push_back(name);
    names.push_back(std::string(name) + ".local");
  }
  if (is_wildcard(listen_host)) {
    for (const std::string& a : interface_addresses()) names.push_back(host_part(a));
  } else {
    names.push_back(host_part(listen_host));
  }
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

bool is_this_machine(const std::string& remote, const std::vector<std::string>& own_addresses) {
  std::string address = remote;
  // An IPv4 peer on an IPv6 socket.
  if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos) address = address.substr(7);
  if (is_loopback(address)) return true;
  return std::find(own_addresses.begin(), own_addresses.end(), address) != own_addresses.end();
}

}  // namespace voctest::lab
