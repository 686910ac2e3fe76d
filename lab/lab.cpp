#include "lab/lab.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "base/parallel.h"
#include "base/state_record.h"
#include "base/text.h"
#include "lab/collect.h"
#include "lab/messages.h"
#include "lab/progress.h"
#include "school/archive_index.h"
#include "school/roster.h"
#include "school/tool_state.h"
#include "session.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace voctest::lab {

using namespace school;
using namespace base;

namespace {

// Beside each ring's directory, whose student it is: a directory left by a
// run that did not end is collected at the next start.
constexpr auto kTerminationGrace = std::chrono::milliseconds(1500);
constexpr auto kShutdownDeadline = std::chrono::milliseconds(1900);
// At a stop nothing is left to save in a ring (its answers are in its log,
// its archives and state file are written whole): it gets a moment to end
// by itself and is then killed, so that 200 rings end well within 2 s.
constexpr auto kStopGrace = std::chrono::milliseconds(300);
// A ring brought back to a kept test: the logo's key again after this, and
// the whole replay within the deadline (60 rings at once may come back).
constexpr auto kLogoKeyAgain = std::chrono::milliseconds(400);
constexpr auto kReplayDeadline = std::chrono::seconds(90);
// After the last question the ring draws its screen: what it shows is
// looked at once it has had this long.
constexpr auto kReplaySettle = std::chrono::milliseconds(300);
// While the class's disk is full, how often what waits is tried again.
constexpr auto kSpaceRetry = std::chrono::seconds(2);

bool is_out_of_space(int error) { return error == ENOSPC || error == EDQUOT; }

bool is_kept(const KeptTest& t) {
  return (t.where == KeptTest::Where::questionnaire || t.where == KeptTest::Where::accessible) && t.answered() > 0;
}

// Reads a regular file whole, or gives nothing on any error. O_NOFOLLOW refuses a symbolic link as
// the last component, O_NONBLOCK keeps the open from hanging on a FIFO, and the fstat check turns
// away whatever else is not a plain file.
std::optional<std::string> read_whole(const fs::path& path) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The bound is tested after each block, so memory stays within 16 KiB of it; a file of exactly
    // 1 MiB still passes, one byte more does not.
    if (out.size() > (1u << 20)) return std::nullopt;  // no archive is this long
  }
  return out;
}

// The archive's name in the class directory, from the roster's `arquivo`:
// without its extension, and only when it stays inside the directory.
std::optional<std::string> archive_stem(std::string_view arquivo) {
  std::string stem(arquivo);
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Trailing spaces are gone by now, so "ana9a.KRK  " also loses its extension and gives "ana9a".
  if (is_archive_file_name(stem)) stem.resize(stem.size() - kArchiveExtension.size());
  // A leading dot would make a hidden file, which collect_all() passes over, and a leading dash
  // could be read as an option by command-line tools. The plain-name check is made on the full
  // name, extension included, as it will stand in the directory.
  if (stem.empty() || stem.front() == '.' || stem.front() == '-' ||
      !is_plain_file_name(stem + std::string(kArchiveExtension)))
    return std::nullopt;
  return stem;
}

// Follows the running executable's link in /proc; when that cannot be read, the bare name is left
// for whoever starts it to resolve.
fs::path launcher_beside_self() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("tarvelin") : self.parent_path() / "tarvelin";
}

}  // namespace

std::vector<ClassStudent> class_students(const fs::path& class_dir, const std::string& roster_file,
                                         const std::string& group) {
  std::string error;
  const std::optional<Roster> roster = load_roster(class_dir, roster_file, error);
  // An error text means a roster that could not be read; no roster and no error is a class without
  // one, and gives an empty list.
  if (!error.empty()) throw std::runtime_error(error);
  std::vector<ClassStudent> out;
  if (!roster) return out;
  std::set<std::string> seen;
  for (const std::string& problem : roster->problems) std::fprintf(stderr, "tarvelin-sala: %s\n", problem.c_str());
  for (const RosterRow& row : roster->rows) {
    if (!group_matches(row.group(), group)) continue;
    std::string key = archive_key(row.archive());
    std::optional<std::string> stem = archive_stem(row.archive());
    if (key.empty() || !stem) {
      std::fprintf(stderr, "tarvelin-sala: alunos.csv, linha %d: nome de arquivo inválido\n", row.line());
      continue;
    }
    // The key is recorded only after the group filter and the name check, so a row skipped by
    // either does not take the name from a later row.
    if (!seen.insert(key).second) continue;  // the first row of a name is the student's
    out.push_back({std::move(key), std::string(row.name()), std::string(row.group()), std::string(row.archive()),
                   std::move(*stem), row.accessible().value_or(false)});
  }
  return out;
}

const char* phase_name(StudentState::Phase phase) {
  switch (phase) {
    case StudentState::Phase::not_started:
      return "nao-iniciado";
    case StudentState::Phase::connected:
      return "conectado";
    case StudentState::Phase::question:
      return "pergunta";
    case StudentState::Phase::results:
      return "resultados";
    case StudentState::Phase::archived:
      return "arquivado";
    case StudentState::Phase::dropped:
      return "caiu";
    case StudentState::Phase::kept:
      return "guardado";
  }
  return "";
}

struct Lab::Impl {
  struct Student {
    StudentState state;
    std::string stem;
    bool archived_before = false;  // the class directory held its archive when the server started
    bool accessible = false;       // the roster offers the accessible form first
    std::shared_ptr<Session> session;
    std::string program;  // the ring's program running now
    int question = 0;
    std::vector<std::string> collected;  // the bytes collected in this session
    std::vector<std::string> session_archives;
    std::chrono::system_clock::time_point started;
    std::string ending;               // asked for: "professor", "espera", "servidor"
    bool collect_failed = false;      // then the private directory stays, to be collected at the next start
    std::vector<std::string> unkept;  // archives made while the disk was full, not yet written
    std::unique_ptr<asio::steady_timer> wait_timer;
    std::unique_ptr<ProgressLog> progress;  // the running ring's keys and questions, as they go
    KeptTest kept;                          // while no ring runs: the test kept to resume
    // A ring being brought back to the kept test.
    struct Replay {
      KeptTest test;
      std::size_t reached = 0;  // of test.asked
      bool keys_sent = false;
      std::size_t outputs_at_keys = 0;  // the ring's reads of output when its keys were typed
      std::unique_ptr<asio::steady_timer> logo, deadline;
    };
    std::unique_ptr<Replay> replay;
    bool replay_failed = false;
    std::size_t outputs = 0;  // reads of the ring's output
  };

  asio::io_context& io;
  LabOptions options;
  CodeBook codes;
  WrongCodeLimiter limiter;
  std::map<std::string, std::unique_ptr<Student>, std::less<>> students;
  std::vector<std::string> order;  // roster order
  std::map<int, Subscriber> subscribers;
  int next_subscriber = 1;
  asio::signal_set child_signals;
  bool shutting_down = false;
  std::function<void()> shutdown_done;
  asio::steady_timer shutdown_timer;
  std::unique_ptr<asio::signal_set> termination_signals;
  fs::path sessions_dir;
  fs::path state_dir;
  std::size_t archived_in_run = 0;
  // At a stop the rings' sittings are written at once and their directories
  // removed together at the end, so that each ring's end costs no wait on
  // the disk: 200 rings end within the stop's 2 s.
  std::vector<Sitting> stop_sittings;
  std::vector<fs::path> stop_removals;
  // The classes this server serves, each locked in the state directory for
  // as long as the process lives (the kernel lets go when it dies), so that
  // two servers never give one student two rings.
  std::vector<FileDescriptor> class_locks;
  // A full disk: said once on standard error and on the counsellor's page
  // while it lasts; the progress held in memory and the rings' directories
  // left uncollected are tried again until there is room.
  bool disk_full = false;
  asio::steady_timer space_timer;
  struct Uncollected {
    std::string student;
    fs::path dir;
  };
  std::vector<Uncollected> uncollected;
  std::vector<Sitting> unrecorded;  // sittings the full disk refused

  Impl(asio::io_context& context, LabOptions opts)
      : io(context),
        options(std::move(opts)),
        codes(options.class_dir),
        limiter(options.wrong_codes),
        child_signals(context, SIGCHLD),
        shutdown_timer(context),
        space_timer(context) {
    if (options.launcher.empty()) options.launcher = launcher_beside_self();
    state_dir = open_tool_state_directory(options.class_dir);
    sessions_dir = state_dir / tool_state::kSessions;
    if (::mkdir(sessions_dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), sessions_dir.string());
    load_roster();
    lock_classes();
    collect_interrupted();
    wait_for_children();
  }

  void lock_classes() {
    const fs::path dir = state_dir / tool_state::kLabLocks;
    make_private_directories(dir);
    std::map<std::string, std::string> classes;  // key -> as the roster writes it
    for (const auto& [key, s] : students) classes.emplace(class_key(s->state.group), s->state.group);
    // A class of no students yet (a --turma the roster lacks) is this server's all the same.
    if (!trimmed(options.group).empty()) classes.emplace(class_key(options.group), options.group);
    std::vector<std::string> taken;
    for (const auto& [key, shown] : classes) {
      const fs::path file = student_state_file(state_dir, tool_state::kLabLocks, "turma:" + key, ".lock");
      FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), file.string());
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category(), file.string());
        taken.push_back(shown.empty() ? "(sem turma)" : shown);
        continue;
      }
      class_locks.push_back(std::move(fd));
    }
    if (taken.empty()) return;
    std::string names;
    for (const std::string& t : taken) names += (names.empty() ? "" : ", ") + t;
    throw std::runtime_error(
        (taken.size() == 1 ? "a turma " + names + " já é servida" : "as turmas " + names + " já são servidas") +
        " por outro tarvelin-sala nesta pasta; sirva outras turmas (--turma) ou encerre o outro antes");
  }

  // Abandons the rings still running and collects nothing itself; a caller who wants the tests
  // archived calls shutdown() and waits for its callback first.
  ~Impl() {
    for (auto& [key, s] : students) {
      if (!s->session) continue;
      s->session->abandon();
      s->session.reset();
    }
  }

  void load_roster() {
    std::set<std::string> seen;
    std::vector<std::string> listed;
    std::set<std::string> names_on_disk;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.class_dir, ec))
      names_on_disk.insert(archive_key(entry.path().filename().string()));
    for (ClassStudent& row : class_students(options.class_dir, options.roster_file, options.group)) {
      seen.insert(row.student);
      listed.push_back(row.student);
      auto& slot = students[row.student];
      const bool fresh = !slot;
      if (!slot) slot = std::make_unique<Student>();
      Student& st = *slot;
      if (fresh) load_kept(st, row.student);
      st.state.student = row.student;
      st.state.name = std::move(row.name);
      st.state.group = std::move(row.group);
      st.state.archive = std::move(row.archive);
      st.stem = std::move(row.stem);
      st.accessible = row.accessible;
      st.archived_before = names_on_disk.count(archive_key(st.stem)) > 0;
    }
    // A student who left the roster keeps a ring that runs until it ends.
    for (auto it = students.begin(); it != students.end();) {
      it = (!seen.count(it->first) && !it->second->session) ? students.erase(it) : std::next(it);
    }
    order = listed;
    for (const auto& [key, st] : students) {
      if (!seen.count(key)) order.push_back(key);
    }
  }

  // A student's kept test, from the log a ring left: kept while it holds
  // answers of a questionnaire under way, else the log goes.
  void load_kept(Student& s, const std::string& student) {
    const fs::path file = progress_file(state_dir, student);
    s.kept = kept_test(s.progress ? s.progress->events() : read_progress(file));
    if (is_kept(s.kept)) {
      if (s.progress && !s.progress->holding()) s.progress.reset();
      return;
    }
    s.kept = {};
    s.progress.reset();
    std::error_code ec;
    fs::remove(file, ec);
  }

  StudentState snapshot(Student& s) {
    StudentState st = s.state;
    st.has_code = codes.has_code(st.student);
    st.live = s.session != nullptr;
    st.resuming = s.replay != nullptr;
    if (st.live || !st.last_ending.empty()) st.version = "terminal";
    st.question = 0;
    st.dropped_since.reset();
    using Phase = StudentState::Phase;
    if (s.session) {
      st.program = s.program;
      st.started = s.started;
      st.last_key = s.session->last_key();
      if (!s.session->attached()) {
        st.phase = Phase::dropped;
        st.dropped_since = s.state.dropped_since;
      } else if (s.program == "dalvo2") {
        st.phase = s.session_archives.empty() ? Phase::results : Phase::archived;
      } else if (s.program == "dalvo1" && s.question > 0) {
        st.phase = Phase::question;
        st.question = s.question;
      } else {
        st.phase = Phase::connected;
      }
    } else if (is_kept(s.kept)) {
      st.phase = Phase::kept;
      st.question = s.kept.question();
      st.version = "terminal";
    } else {
      st.phase = (!st.archives.empty() || s.archived_before) ? Phase::archived : Phase::not_started;
    }
    return st;
  }

  // Must be called after the fields are settled, since subscribers get a snapshot taken here. One
  // removed by another subscriber during the round is still called this once, from the copy.
  void changed(Student& s) {
    const StudentState st = snapshot(s);
    // A subscriber may unsubscribe while it is called.
    const auto copy = subscribers;
    for (const auto& [id, subscriber] : copy) subscriber(st);
  }

  // An async_wait answers one signal only, so it is armed again after each sweep.
  void wait_for_children() {
    child_signals.async_wait([this](boost::system::error_code ec, int) {
      if (ec) return;
      reap_all();
      wait_for_children();
    });
  }

  // Signals of the same kind merge while pending, so two rings that end together may give a single
  // SIGCHLD; the sweep therefore asks all sessions. It walks a copy of `order` and looks each key
  // up again, because finish() calls subscribers, which may reload the roster.
  void reap_all() {
    for (const std::string& key : std::vector<std::string>(order)) {
      const auto it = students.find(key);
      if (it == students.end() || !it->second->session) continue;
      if (it->second->session->reap()) finish(*it->second);
    }
  }

  void collect(Student& s, const fs::path& file) {
    const std::optional<std::string> bytes = read_whole(file);
    if (!bytes || !looks_like_archive(*bytes)) return;
    // The same archive comes here when it is saved and again at the ring's end; the second time it
    // stops here.
    if (std::find(s.collected.begin(), s.collected.end(), *bytes) != s.collected.end()) return;
    keep(s, *bytes);
    changed(s);
  }

  // One test of the student's into the class's directory, said on standard
  // error either way; `suffix` marks the name of one the ring did not save.
  void keep(Student& s, const std::string& bytes, std::string_view suffix = "") {
    try {
      const std::string name = collect_archive(options.class_dir, s.stem, bytes, suffix);
      s.collected.push_back(bytes);
      s.session_archives.push_back(name);
      s.state.archives.push_back(name);
      ++archived_in_run;
      std::fprintf(stderr, "tarvelin-sala: %s arquivado como %s\n", s.state.student.c_str(), name.c_str());
    } catch (const std::system_error& e) {
      s.collect_failed = true;
      if (is_out_of_space(e.code().value())) {
        out_of_space(e.what());
      } else {
        std::fprintf(stderr, "tarvelin-sala: não foi possível arquivar o teste de %s: %s\n", s.state.student.c_str(),
                     e.what());
      }
    } catch (const std::exception& e) {
      s.collect_failed = true;
      std::fprintf(stderr, "tarvelin-sala: não foi possível arquivar o teste de %s: %s\n", s.state.student.c_str(),
                   e.what());
    }
  }

  // Copies by modification time, oldest first, because names are handed out in order: of two new
  // archives the older gets "ana9a.krk" and the newer "ana9a-2.krk". Names starting with a dot are
  // skipped.
  void collect_all(Student& s, const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (is_archive_file_name(name) && name.front() != '.') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      std::error_code e1, e2;
      return fs::last_write_time(a, e1) < fs::last_write_time(b, e2);
    });
    for (const fs::path& f : files) collect(s, f);
  }

  void archive_unsaved_test(Student& s, const fs::path& dir) {
    const std::optional<std::string> state = read_whole(dir / kStateFileName);
    std::optional<std::string> archive = state ? automatic_archive(*state) : std::nullopt;
    // A ring that could not write its state file (a full disk) answered
    // the questionnaire all the same: its log holds the answers.
    if (!archive) archive = archive_of_kept_test(kept_test(progress_events(s)));
    if (!archive) return;
    for (const std::string& bytes : s.collected) {
      if (same_answers(bytes, *archive)) return;  // saved already
    }
    keep(s, *archive, kAutomaticArchiveSuffix);
    // Held until there is room, should the disk refuse it (the log that
    // gave it is gone once the ring has ended).
    if (s.collect_failed && std::find(s.unkept.begin(), s.unkept.end(), *archive) == s.unkept.end())
      s.unkept.push_back(*archive);
  }

  std::vector<ProgressEvent> progress_events(const Student& s) const {
    return s.progress ? s.progress->events() : read_progress(progress_file(state_dir, s.state.student));
  }

  void finish(Student& s) {
    const std::shared_ptr<Session> session = s.session;
    const std::string ending = s.ending.empty() ? "saiu" : s.ending;
    end_replay(s);
    if (s.replay_failed) {
      // A ring that did not come back to the kept test holds nothing of the
      // student's: the form takes the answers kept.
      std::error_code ec;
      fs::remove_all(session->setup().working_dir, ec);
      fs::remove(session->setup().working_dir.string() + std::string(tool_state::kSessionNoteSuffix), ec);
      session->detach_with(messages::accessible());
    } else {
      collect_and_record(s, session->setup().working_dir, s.started, ending);
      session->detach_with(messages::ended(ending));
    }
    s.replay_failed = false;
    load_kept(s, s.state.student);
    if (is_kept(s.kept))
      std::fprintf(stderr, "tarvelin-sala: o teste de %s fica guardado na pergunta %d\n", s.state.student.c_str(),
                   s.kept.question());
    if (s.wait_timer) s.wait_timer->cancel();
    s.session.reset();
    s.state.last_ending = ending;
    s.program.clear();
    s.question = 0;
    s.ending.clear();
    changed(s);
    if (shutting_down && live() == 0) end_shutdown();
  }

  // Everything a ring's directory holds goes to the class: its saved
  // archives, then its answered test if no archive holds it; the sitting is
  // written down and the directory goes, unless something could not be
  // collected (then it stays for the next start).
  void collect_and_record(Student& s, const fs::path& dir, std::chrono::system_clock::time_point start,
                          const std::string& ending) {
    s.collect_failed = false;
    collect_all(s, dir);
    archive_unsaved_test(s, dir);
    Sitting sitting;
    sitting.student = s.state.student;
    sitting.start = start;
    sitting.end = std::chrono::system_clock::now();
    sitting.ending = ending;
    sitting.archives = s.session_archives;
    if (shutting_down) {
      stop_sittings.push_back(std::move(sitting));
    } else {
      try {
        record_sitting(options.class_dir, sitting);
      } catch (const std::system_error& e) {
        if (is_out_of_space(e.code().value())) {
          unrecorded.push_back(sitting);
          out_of_space(e.what());
        } else {
          std::fprintf(stderr, "tarvelin-sala: registro das sessões: %s\n", e.what());
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvelin-sala: registro das sessões: %s\n", e.what());
      }
    }
    if (s.collect_failed) {
      if (disk_full) {
        uncollected.push_back({s.state.student, dir});
        std::fprintf(stderr, "tarvelin-sala: a pasta %s fica guardada até haver espaço\n", dir.c_str());
      } else {
        std::fprintf(stderr, "tarvelin-sala: a pasta %s fica guardada até o próximo início\n", dir.c_str());
      }
      return;
    }
    if (shutting_down) {
      stop_removals.push_back(dir);
      return;
    }
    remove_session_dir(dir);
  }

  // One line of a ring's progress; a disk that refuses it for want of room
  // starts an episode of a full disk.
  void add_progress(Student& s, const ProgressEvent& e) {
    s.progress->add(e);
    if (s.progress->holding() && is_out_of_space(s.progress->last_error())) out_of_space("progresso dos alunos");
  }

  void out_of_space(const std::string& what) {
    if (disk_full) return;
    disk_full = true;
    std::fprintf(stderr,
                 "tarvelin-sala: o disco da turma está cheio (%s): as respostas ficam na memória e são gravadas e "
                 "arquivadas quando houver espaço\n",
                 what.c_str());
    for (auto& [key, st] : students) changed(*st);
    try_space_again();
  }

  void try_space_again() {
    space_timer.expires_after(kSpaceRetry);
    space_timer.async_wait([this](boost::system::error_code ec) {
      if (!ec) space_check();
    });
  }

  // What the full disk held back, written and collected once there is room;
  // the episode ends when nothing waits any more.
  void space_check() {
    bool waiting = false;
    for (auto& [key, s] : students) {
      if (!s->progress || !s->progress->holding()) continue;
      if (!s->progress->flush()) {
        waiting = true;
      } else if (!s->session) {
        s->progress.reset();  // the file holds the kept test now
      }
    }
    for (auto& [key, s] : students) {
      const std::vector<std::string> held = std::move(s->unkept);
      s->unkept.clear();
      for (const std::string& bytes : held) {
        s->collect_failed = false;
        keep(*s, bytes, kAutomaticArchiveSuffix);
        if (s->collect_failed) s->unkept.push_back(bytes);
      }
      if (!held.empty()) changed(*s);
      waiting = waiting || !s->unkept.empty();
    }
    const std::vector<Uncollected> left = std::move(uncollected);
    uncollected.clear();
    for (const Uncollected& u : left) {
      Student* s = find_student(u.student);
      if (!s) continue;
      // What the class directory holds already is not archived twice.
      for (std::string& bytes : archives_of(*s)) {
        if (std::find(s->collected.begin(), s->collected.end(), bytes) == s->collected.end())
          s->collected.push_back(std::move(bytes));
      }
      s->collect_failed = false;
      collect_all(*s, u.dir);
      archive_unsaved_test(*s, u.dir);
      if (s->collect_failed) {
        uncollected.push_back(u);
      } else {
        remove_session_dir(u.dir);
      }
      changed(*s);
    }
    if (!unrecorded.empty()) {
      try {
        record_sittings(options.class_dir, unrecorded);
        unrecorded.clear();
      } catch (const std::exception&) {
        waiting = true;
      }
    }
    if (waiting || !uncollected.empty()) {
      try_space_again();
      return;
    }
    disk_full = false;
    std::fprintf(stderr, "tarvelin-sala: há espaço de novo no disco da turma: o que esperava foi gravado\n");
    for (auto& [key, st] : students) changed(*st);
  }

  static void remove_session_dir(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.string() + std::string(tool_state::kSessionNoteSuffix), ec);
  }

  // What the stop left to write: the sittings, then the directories, over
  // the pool's threads (a removal waits on the disk).
  void write_stop_work() {
    try {
      record_sittings(options.class_dir, stop_sittings);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvelin-sala: registro das sessões: %s\n", e.what());
    }
    stop_sittings.clear();
    const std::vector<fs::path> dirs = std::move(stop_removals);
    stop_removals.clear();
    parallel_for(dirs.size(), 16, [&dirs](std::size_t k) { remove_session_dir(dirs[k]); });
  }

  // The archives of the class directory under a student's names, as bytes.
  std::vector<std::string> archives_of(const Student& s) {
    std::vector<std::string> out;
    const std::string key = archive_key(s.stem);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.class_dir, ec)) {
      const std::string name = entry.path().filename().string();
      const std::string k = archive_key(name);
      // For the key "ana9a" this takes "ana9a", "ana9a-2" and "ana9a-auto", but not "ana9ab",
      // because a longer name must go on with a dash.
      if (!is_archive_file_name(name) || (k != key && k.rfind(key + "-", 0) != 0)) continue;
      if (auto bytes = read_whole(entry.path())) out.push_back(std::move(*bytes));
    }
    return out;
  }

  // The directories that rings of an earlier run left (the server was
  // killed, the machine went down): what they hold is collected now.
  void collect_interrupted() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sessions_dir, ec)) {
      if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
      const fs::path& dir = entry.path();
      const std::optional<std::string> sidecar = read_whole(dir.string() + std::string(tool_state::kSessionNoteSuffix));
      if (!sidecar) {
        // A session whose start failed before its note: nothing of anyone's.
        std::error_code empty;
        if (fs::is_empty(dir, empty)) fs::remove(dir, empty);
        continue;
      }
      const nlohmann::json note = nlohmann::json::parse(*sidecar, nullptr, false);
      if (!note.is_object() || !note.contains("aluno") || !note["aluno"].is_string()) continue;
      // A server that still runs (another class's, on the same directory) keeps its own.
      const pid_t server = note.value("servidor", 0);
      if (server > 0 && server != ::getpid() && ::kill(server, 0) == 0) continue;
      const auto it = students.find(note["aluno"].get<std::string>());
      if (it == students.end()) continue;  // another class's (--turma): left for its own server
      Student& s = *it->second;
      s.collected = archives_of(s);
      s.session_archives.clear();
      const auto start = std::chrono::system_clock::from_time_t(note.value("inicio", std::time_t{0}));
      collect_and_record(s, dir, start, "interrompida");
      s.collected.clear();
      s.session_archives.clear();
    }
  }

  std::size_t live() const {
    std::size_t n = 0;
    for (const auto& [key, s] : students) n += s->session != nullptr;
    return n;
  }

  void end_shutdown() {
    shutdown_timer.cancel();
    write_stop_work();
    if (auto done = std::move(shutdown_done)) {
      shutdown_done = nullptr;
      asio::post(io, std::move(done));
    }
  }

  // Starts the wait when the tab goes and stops it when one comes back. With the default of 30
  // minutes, a ring dropped at 10:00 is ended at 10:30 unless the code is used again before then.
  void drop_changed(Student& s) {
    if (!s.session) return;
    if (s.session->attached()) {
      s.state.dropped_since.reset();
      if (s.wait_timer) s.wait_timer->cancel();
    } else {
      s.state.dropped_since = std::chrono::system_clock::now();
      if (!s.wait_timer) s.wait_timer = std::make_unique<asio::steady_timer>(io);
      // Setting a new expiry also cancels a wait still pending on the timer, so one countdown runs
      // per student.
      s.wait_timer->expires_after(options.wait);
      s.wait_timer->async_wait([this, key = s.state.student](boost::system::error_code ec) {
        if (ec) return;
        const auto it = students.find(key);
        // A handler already queued when the timer was cancelled still runs without an error, so
        // the student, the ring and the missing tab are checked again.
        if (it == students.end() || !it->second->session || it->second->session->attached()) return;
        it->second->ending = "espera";
        it->second->session->terminate(kTerminationGrace);
      });
    }
    changed(s);
  }

  void note(Student& s, const ring_channel::Note& n) {
    using Kind = ring_channel::Note::Kind;
    if (n.kind == Kind::program || n.kind == Kind::question) {
      if (s.replay) {
        replay_note(s, n);
      } else if (s.progress && !s.replay_failed) {
        ProgressEvent e;
        e.kind = n.kind == Kind::program ? ProgressEvent::Kind::program : ProgressEvent::Kind::question;
        e.text = n.program;
        e.question = n.question;
        add_progress(s, e);
      }
    }
    if (n.kind == Kind::program) {
      s.program = n.program;
      s.question = 0;
    } else if (n.kind == Kind::question) {
      s.question = n.question;
    } else {
      return;
    }
    changed(s);
  }

  // The kept test comes back in a fresh ring: a key for the logo, then at
  // the start menu the keys of the answers given; each question the ring
  // reports must be the next one the student was asked, and the last one
  // kept must stand on the screen at the end. Anything else, and the test
  // goes to the accessible form with the answers kept, never a wrong test.
  void begin_replay(Student& s) {
    s.replay = std::make_unique<Student::Replay>();
    s.replay->test = s.kept;
    s.replay->logo = std::make_unique<asio::steady_timer>(io);
    s.replay->deadline = std::make_unique<asio::steady_timer>(io);
    s.session->hold_input(true);
    s.replay->deadline->expires_after(kReplayDeadline);
    s.replay->deadline->async_wait([this, key = s.state.student](boost::system::error_code ec) {
      if (ec) return;
      if (Student* st = find_student(key); st && st->replay) replay_failed(*st, "tempo esgotado");
    });
  }

  Student* find_student(const std::string& key) {
    const auto it = students.find(key);
    return it == students.end() ? nullptr : it->second.get();
  }

  void logo_key(Student& s) {
    if (!s.replay || s.replay->keys_sent) return;
    // The logo may let a key go by while it draws: one more after a while.
    s.session->type(" ");
    s.replay->logo->expires_after(kLogoKeyAgain);
    s.replay->logo->async_wait([this, key = s.state.student](boost::system::error_code ec) {
      if (ec) return;
      if (Student* st = find_student(key); st && st->session) logo_key(*st);
    });
  }

  void replay_note(Student& s, const ring_channel::Note& n) {
    Student::Replay& r = *s.replay;
    if (n.kind == ring_channel::Note::Kind::program) {
      if (n.program == "tarvelin" && !r.keys_sent) {
        logo_key(s);
      } else if (n.program == "dalvo1" && !r.keys_sent) {
        r.logo->cancel();
        r.keys_sent = true;
        r.outputs_at_keys = s.outputs;
        s.session->type(r.test.keys);
      } else {
        replay_failed(s, "o anel foi para " + n.program);
      }
      return;
    }
    if (!r.keys_sent || r.reached >= r.test.asked.size() || r.test.asked[r.reached] != n.question) {
      replay_failed(s, "pergunta " + std::to_string(n.question) + " fora de ordem");
      return;
    }
    if (++r.reached < r.test.asked.size()) return;
    r.logo->expires_after(kReplaySettle);
    r.logo->async_wait([this, key = s.state.student](boost::system::error_code ec) {
      if (ec) return;
      Student* st = find_student(key);
      if (!st || !st->replay || !st->session) return;
      // The ring drew its screens after the keys, asked nothing more, and
      // waits in the questionnaire. (Its drawing of the last question may be
      // read before or after the note that says it: they come by two ways.)
      if (st->outputs == st->replay->outputs_at_keys || st->program != "dalvo1" || st->session->ended()) {
        replay_failed(*st, "a tela não ficou na pergunta");
        return;
      }
      std::fprintf(stderr, "tarvelin-sala: o teste de %s voltou à pergunta %d\n", key.c_str(),
                   st->replay->test.question());
      end_replay(*st);
      changed(*st);
    });
  }

  void end_replay(Student& s) {
    if (!s.replay) return;
    s.replay->logo->cancel();
    s.replay->deadline->cancel();
    s.replay.reset();
    if (s.session) s.session->hold_input(false);
  }

  void replay_failed(Student& s, const std::string& why) {
    std::fprintf(stderr, "tarvelin-sala: o teste de %s não voltou à pergunta %d (%s): fica para a versão acessível\n",
                 s.state.student.c_str(), s.replay ? s.replay->test.question() : 0, why.c_str());
    end_replay(s);
    s.replay_failed = true;
    if (s.progress) add_progress(s, {ProgressEvent::Kind::accessible, "", 0});
    if (s.session) {
      // Nothing more reaches this ring or its log: the form takes the test.
      s.session->hold_input(true);
      s.session->terminate(std::chrono::milliseconds(200));
    }
  }

  AttachResult start(Student& s, const VerifiedCode& code, std::shared_ptr<AttachmentSink> sink) {
    (void)code;  // its existence is the point: no ring starts without one
    AttachResult result;
    if (live() >= static_cast<std::size_t>(std::max(0, options.max_sessions))) {
      result.status = AttachStatus::full;
      return result;
    }
    RingSetup setup;
    setup.launcher = options.launcher;
    setup.printer_queue = options.printer_queue;
    setup.show_comments = options.show_comments;
    setup.extra_environment = options.extra_environment;
    setup.input_burst = options.input_burst;
    setup.input_per_second = options.input_per_second;
    for (int attempt = 0; attempt < 10; ++attempt) {
      const fs::path dir = sessions_dir / (make_code() + make_code());
      if (::mkdir(dir.c_str(), 0700) == 0) {
        setup.working_dir = dir;
        break;
      }
    }
    if (setup.working_dir.empty()) {
      if (is_out_of_space(errno)) out_of_space("pasta da sessão");
      std::fprintf(stderr, "tarvelin-sala: não foi possível criar a pasta da sessão: %s\n", std::strerror(errno));
      result.status = AttachStatus::failed;
      return result;
    }
    Session::Events events;
    const std::string key = s.state.student;
    auto find = [this, key]() -> Student* {
      const auto it = students.find(key);
      return it == students.end() ? nullptr : it->second.get();
    };
    events.note = [this, find](const ring_channel::Note& n) {
      if (Student* st = find()) note(*st, n);
    };
    events.file_saved = [this, find](const fs::path& file) {
      if (Student* st = find(); st && st->session) collect(*st, file);
    };
    events.attachment_changed = [this, find] {
      if (Student* st = find()) drop_changed(*st);
    };
    events.keys = [this, find](std::string_view bytes) {
      if (Student* st = find(); st && st->progress && !st->replay && !st->replay_failed)
        add_progress(*st, {ProgressEvent::Kind::keys, std::string(bytes), 0});
    };
    events.output_seen = [find] {
      if (Student* st = find()) ++st->outputs;
    };
    auto session = std::make_shared<Session>(io, setup, std::move(events));
    std::string error;
    if (!session->start(error)) {
      std::fprintf(stderr, "tarvelin-sala: a sessão de %s não começou: %s\n", key.c_str(), error.c_str());
      std::error_code ec;
      fs::remove_all(setup.working_dir, ec);
      result.status = AttachStatus::failed;
      return result;
    }
    try {
      write_private_file(
          setup.working_dir.string() + std::string(tool_state::kSessionNoteSuffix),
          nlohmann::json{{"aluno", key},
                         {"servidor", ::getpid()},
                         {"inicio", std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())}}
                  .dump() +
              "\n");
    } catch (const std::system_error& e) {
      if (is_out_of_space(e.code().value())) {
        out_of_space(e.what());
      } else {
        std::fprintf(stderr, "tarvelin-sala: %s\n", e.what());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tarvelin-sala: %s\n", e.what());
    }
    // The kept test's log starts the new one; a new test starts an empty one.
    const bool resume = s.kept.where == KeptTest::Where::questionnaire && is_kept(s.kept);
    s.progress = std::make_unique<ProgressLog>(progress_file(state_dir, key), resume ? kept_test_log(s.kept) : "");
    if (is_out_of_space(s.progress->last_error()))
      out_of_space("progresso dos alunos");
    else if (s.progress->last_error() != 0)
      std::fprintf(stderr, "tarvelin-sala: o progresso de %s fica na memória até haver espaço: %s\n", key.c_str(),
                   std::strerror(s.progress->last_error()));
    s.session = session;
    s.replay_failed = false;
    if (resume) begin_replay(s);
    s.kept = {};
    s.started = std::chrono::system_clock::now();
    s.collected.clear();
    s.session_archives.clear();
    s.program = "tarvelin";
    s.question = 0;
    s.ending.clear();
    result.status = AttachStatus::attached;
    result.student = key;
    result.attachment = session->attach(std::move(sink));
    return result;
  }
};

Lab::Lab(asio::io_context& io, LabOptions options) : impl_(std::make_unique<Impl>(io, std::move(options))) {}

Lab::~Lab() = default;

AttachResult Lab::attach(std::string_view code, const std::string& address, std::shared_ptr<AttachmentSink> sink,
                         bool terminal_chosen) {
  CodeCheck checked = check(code, address);
  if (!checked.code) {
    AttachResult result;
    result.status = checked.status;
    return result;
  }
  return attach(*checked.code, std::move(sink), terminal_chosen);
}

AttachResult Lab::attach(const VerifiedCode& code, std::shared_ptr<AttachmentSink> sink, bool terminal_chosen) {
  Impl& m = *impl_;
  AttachResult result;
  if (m.shutting_down || !sink) {
    result.status = AttachStatus::failed;
    return result;
  }
  const auto it = m.students.find(code.student());
  if (it == m.students.end()) {
    result.status = AttachStatus::not_in_roster;
    return result;
  }
  Impl::Student& s = *it->second;
  if (s.session && !s.session->ended()) {
    result.status = AttachStatus::attached;
    result.student = s.state.student;
    result.attachment = s.session->attach(std::move(sink));
    return result;
  }
  // A kept test that the terminal could not bring back is the form's.
  if (s.kept.where == KeptTest::Where::accessible && is_kept(s.kept)) {
    result.status = AttachStatus::accessible;
    result.student = s.state.student;
    return result;
  }
  if (s.accessible && !terminal_chosen) {
    result.status = AttachStatus::accessible;
    result.student = s.state.student;
    return result;
  }
  return m.start(s, code, std::move(sink));
}

CodeCheck Lab::check(std::string_view code, const std::string& address) {
  Impl& m = *impl_;
  CodeCheck result;
  if (!m.limiter.allowed(address)) {
    result.status = AttachStatus::refused;
    return result;
  }
  std::optional<VerifiedCode> verified = m.codes.verify(code);
  if (!verified) {
    result.wait = m.limiter.failed(address);
    result.status = AttachStatus::wrong_code;
    return result;
  }
  if (m.students.find(verified->student()) == m.students.end()) {
    result.status = AttachStatus::not_in_roster;
    return result;
  }
  result.status = AttachStatus::attached;
  result.code = std::move(verified);
  return result;
}

std::optional<std::string> Lab::archive_base(std::string_view student) {
  const auto it = impl_->students.find(student);
  if (it == impl_->students.end()) return std::nullopt;
  return it->second->stem;
}

CodeBook& Lab::codes() { return impl_->codes; }

// Throws as class_students() does when the roster cannot be read. Subscribers are not called, so a
// caller showing states reads states() again.
void Lab::reload_roster() { impl_->load_roster(); }

std::vector<StudentState> Lab::states() {
  std::vector<StudentState> out;
  for (const std::string& key : impl_->order) {
    const auto it = impl_->students.find(key);
    if (it != impl_->students.end()) out.push_back(impl_->snapshot(*it->second));
  }
  return out;
}

std::optional<StudentState> Lab::state(std::string_view student) {
  const auto it = impl_->students.find(student);
  if (it == impl_->students.end()) return std::nullopt;
  return impl_->snapshot(*it->second);
}

// Ids count up from 1 and are not reused, so a late unsubscribe() cannot remove somebody else's
// subscriber.
int Lab::subscribe(Subscriber subscriber) {
  const int id = impl_->next_subscriber++;
  impl_->subscribers[id] = std::move(subscriber);
  return id;
}

void Lab::unsubscribe(int id) { impl_->subscribers.erase(id); }

bool Lab::end_session(std::string_view student) {
  const auto it = impl_->students.find(student);
  if (it == impl_->students.end() || !it->second->session) return false;
  // The first reason stands: a ring already ending for "espera" is not relabelled. True means the
  // end was asked for; finish() does the archiving when the ring is reaped.
  if (it->second->ending.empty()) it->second->ending = "professor";
  it->second->session->terminate(kTerminationGrace);
  return true;
}

void Lab::shutdown(std::function<void()> done) {
  Impl& m = *impl_;
  m.shutting_down = true;
  m.shutdown_done = std::move(done);
  if (m.live() == 0) {
    m.end_shutdown();
    return;
  }
  for (auto& [key, s] : m.students) {
    if (!s->session) continue;
    s->ending = "servidor";
    s->session->terminate(kStopGrace);
  }
  m.shutdown_timer.expires_after(kShutdownDeadline);
  m.shutdown_timer.async_wait([&m](boost::system::error_code ec) {
    if (ec) return;
    m.reap_all();
    m.end_shutdown();
  });
}

void Lab::shutdown_on_termination_signals(std::function<void()> done) {
  impl_->termination_signals = std::make_unique<asio::signal_set>(impl_->io, SIGTERM, SIGINT, SIGHUP);
  // Armed once: the first signal starts the shutdown. While the set exists, later ones go to it
  // and do not kill the process, so archiving can run to its end.
  impl_->termination_signals->async_wait([this, done = std::move(done)](boost::system::error_code ec, int) mutable {
    if (!ec) shutdown(std::move(done));
  });
}

std::size_t Lab::live_sessions() const { return impl_->live(); }

bool Lab::disk_full() const { return impl_->disk_full; }

std::string Lab::notice() const {
  if (!impl_->disk_full) return "";
  return "O disco da turma está cheio: as respostas dos alunos ficam na memória do servidor e são gravadas e "
         "arquivadas assim que houver espaço. Libere espaço no disco.";
}

std::optional<KeptAnswers> Lab::take_kept_answers(std::string_view student) {
  const auto it = impl_->students.find(student);
  if (it == impl_->students.end() || it->second->session || !is_kept(it->second->kept)) return std::nullopt;
  Impl::Student& s = *it->second;
  KeptAnswers a;
  a.keys = s.kept.answers;
  a.study = s.kept.study;
  a.aptitude = s.kept.aptitude;
  a.sex = s.kept.sex;
  a.analysis = s.kept.analysis;
  discard_kept(student);
  return a;
}

bool Lab::discard_kept(std::string_view student) {
  const auto it = impl_->students.find(student);
  if (it == impl_->students.end() || it->second->session) return false;
  Impl::Student& s = *it->second;
  const bool had = is_kept(s.kept);
  s.kept = {};
  s.progress.reset();
  std::error_code ec;
  fs::remove(progress_file(impl_->state_dir, s.state.student), ec);
  impl_->changed(s);
  return had;
}

StopReport Lab::stop_report() const {
  StopReport r;
  r.archived = impl_->archived_in_run;
  for (const auto& [key, s] : impl_->students) r.kept += !s->session && is_kept(s->kept);
  return r;
}

}  // namespace voctest::lab
