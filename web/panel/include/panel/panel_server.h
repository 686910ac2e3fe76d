#pragma once

// The counsellor's panel: pages over the archived tests of one directory,
// served to a browser on this machine only (127.0.0.1 and ::1).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "panel/group_reports.h"
#include "web/server.h"

namespace voctest::panel {

inline constexpr int kPanelDefaultPort = 8850;

struct PanelSettings {
  web::Limits connections;       // the deadlines and caps of the connections
  std::size_t index_rows = 100;  // rows of the index on one page
  std::string roster_file;       // the roster; empty: alunos.csv in the directory, when there is one
  std::string group;             // serve only the tests of this class of the roster (empty: all)
  // Requests for class reports that may wait at once for the one being made.
  std::size_t reports_waiting = GroupReports::kWaitingLimit;
};

// The panel's pages over one directory and what they keep between requests
// (the archives' cache, the roster, the class reports), served by whatever
// web::Server its routes are registered on.
class Panel {
 public:
  explicit Panel(const std::filesystem::path& dir, PanelSettings settings = {});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Decides on a request before its page: false refuses it, with the
  // refusal set in the response.
  using Guard = std::function<bool(const web::Request&, web::Response&)>;
  // Registers every page under `root` ("" the server's root, "/painel"
  // inside the lab's), each asking `allowed` first when it is given; an
  // address under `root` that no page has gets the panel's own "not found".
  // Once, before the server starts.
  void routes(web::Server& server, std::string root, const Guard& allowed = {});

  // A first listing of thousands of archives under way is let go (at a stop).
  void abandon();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The headers of every answer of the panel's own server, refusals too.
const web::Headers& panel_headers();

class PanelServer {
 public:
  explicit PanelServer(const std::filesystem::path& dir, PanelSettings settings = {});
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  // Takes the port on 127.0.0.1 and on ::1 (0: a free one, the same on
  // both). A machine without IPv6 is served on 127.0.0.1 alone. Returns
  // what went wrong, for the user, when the port cannot be had.
  std::optional<std::string> listen(int port);
  int port() const;
  bool serves_ipv6() const;

  // Serves in threads of its own until stop(), which closes every
  // connection at once.
  void start();
  void stop();
  // Blocks until stop() has been called (or a listener failed).
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The directory as the index names it: as given, without a trailing "/."
// or "/", and the current directory by its full name.
std::string directory_text(const std::filesystem::path& given);

// `tarvelin-relatorio painel`: serves `dir` at `port`, prints the address to
// open and ends cleanly on Ctrl+C (or SIGTERM, SIGHUP). Returns the exit
// status: 0 after a clean end, 1 when the port is taken, the directory
// cannot be served or the roster given cannot be read.
int run_panel(const std::filesystem::path& dir, int port, const PanelSettings& settings = {});

}  // namespace voctest::panel
