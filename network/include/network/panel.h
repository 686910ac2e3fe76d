#pragma once

// The network's page (tarvelin-rede painel): a person logs in with a role of
// the network (a DRE's or a reader's) and its password, which PostgreSQL
// checks; every figure is then read as that role, so what each sees is what
// the database lets it read. The one who starts the page gets an address
// with a key, which logs in as the role of the URL it was given. Figures
// come from the summary tables, with small cells suppressed
// (network/suppression.h).

#include <memory>
#include <optional>
#include <string>

#include "network/suppression.h"

namespace voctest::network {

struct PanelSettings {
  std::string url;  // the database, as the role whose key link is printed
  int threshold = kDefaultThreshold;
};

class NetworkPanel {
 public:
  explicit NetworkPanel(PanelSettings settings);
  ~NetworkPanel();
  NetworkPanel(const NetworkPanel&) = delete;
  NetworkPanel& operator=(const NetworkPanel&) = delete;

  // Takes `address` at `port` (0: a free one); what went wrong, for the user.
  std::optional<std::string> listen(const std::string& address, int port);
  int port() const;
  // The key of the address printed at start (/?chave=KEY).
  const std::string& key() const;
  void start();
  void stop();
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace voctest::network
