#pragma once

// The lab: every student of a class in a ring of their own. A student's
// code opens (or reopens) their ring; the terminal's bytes go both ways
// through an attachment (one browser tab); what the student archives is
// collected into the class directory; the counsellor sees each student's
// state. Everything runs on the io_context the caller gives, and every call
// and callback is on that context's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "lab/codes.h"
#include "scoring/answered_test.h"

namespace voctest::lab {

struct LabOptions {
  std::filesystem::path class_dir = ".";
  std::string group;                                          // --turma: only this class of the roster ("" all)
  std::string roster_file;                                    // --alunos ("" DIR/alunos.csv)
  int max_sessions = 60;                                      // --sessoes: live rings at most
  std::chrono::milliseconds wait = std::chrono::minutes(30);  // --espera: how long a dropped ring waits
  std::string printer_queue;                                  // --impressora ("" printing off)
  bool show_comments = false;  // --comentarios: the students see the assessment ("C-Comentarios")
  // The ring's first program; "" finds `tarvelin` beside the running executable.
  std::filesystem::path launcher;
  // Keys to a ring: a burst of this many bytes, then this many a second.
  std::size_t input_burst = 4096;
  std::size_t input_per_second = 2048;
  // The bounds on wrong codes, over all addresses, and their answers' wait.
  WrongCodeLimiter::Bounds wrong_codes;
  // Extra environment for the rings (tests: ASAN_OPTIONS/LSAN_OPTIONS).
  std::map<std::string, std::string> extra_environment;
};

// A student of the class as the lab knows them: by the key of their roster
// row's `arquivo` (archive_key), the first row of a name being theirs.
struct ClassStudent {
  std::string student;  // the key: codes, states and sittings use it
  std::string name;
  std::string group;
  std::string archive;      // `arquivo` as written
  std::string stem;         // the archives' name in the class directory, without ".krk"
  bool accessible = false;  // `acessivel` sim: the accessible form is this student's first choice
};
// The students of the roster of `class_dir` (`roster_file`, "" for
// DIR/alunos.csv) of class `group` ("" all), in roster order; rows whose
// `arquivo` cannot name a file in the directory are left out (and said on
// standard error). No roster: none. Throws std::runtime_error when a given
// roster cannot be read.
std::vector<ClassStudent> class_students(const std::filesystem::path& class_dir, const std::string& roster_file,
                                         const std::string& group);

// Where one attachment's bytes and messages go: the web side's connection.
class AttachmentSink {
 public:
  virtual ~AttachmentSink() = default;
  // The terminal's bytes, unchanged, ending at `offset` of the ring's
  // output (offsets count every byte the ring wrote); valid during the call
  // only (a sink that sends later keeps a copy). A sink that fell behind a
  // cut of the ring's buffer gets a whole redraw, which begins with a reset.
  virtual void output(std::string_view bytes, std::uint64_t offset) = 0;
  // A control message, one JSON object of lab/messages.h.
  virtual void control(const std::string& json) = 0;
  // The lab lets go of this sink (after "assumida" or "fim"); the web side
  // closes its connection. No call follows.
  virtual void detached() = 0;
  // Holds more than its connection took, or has no request to answer: no
  // more output is given, and the ring is not read, until
  // Attachment::drained() or wants_from().
  virtual bool behind() const { return false; }
};

// One tab's hold on a student's ring, held by the web side.
class Attachment {
 public:
  virtual ~Attachment() = default;
  // Keys from the browser, to the ring unchanged but for the control bytes
  // that would signal or stop it (ring_keys.h); beyond the rate limit held
  // back, and dropped past a bound.
  virtual void input(std::string_view bytes) = 0;
  // Flow control: the page is behind (its high watermark) / caught up.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // The sink's connection took what it held (after AttachmentSink::behind()).
  virtual void drained() = 0;
  // The tab has the ring's output up to `offset` and takes what follows
  // (a page that polls for it).
  virtual void wants_from(std::uint64_t offset) = 0;
  // The tab went (closed, the Wi-Fi dropped): the ring waits for the code again.
  virtual void close() = 0;
};

struct StudentState {
  enum class Phase { not_started, connected, question, results, archived, dropped, kept };
  std::string student;  // the archive key of the roster row
  std::string name;
  std::string group;
  std::string archive;  // the roster's `arquivo`, as written
  bool has_code = false;
  Phase phase = Phase::not_started;
  int question = 0;  // 1..210 in Phase::question and Phase::kept (where the kept test resumes)
  std::optional<std::chrono::system_clock::time_point> dropped_since;
  std::vector<std::string> archives;  // collected in this server's run, oldest first
  std::string last_ending;            // how the last session ended ("" none yet)
  std::string version;                // the way the student took the test: "terminal", "acessivel", "" none yet
  bool live = false;                  // a ring runs
  // The ring's program now ("tarvelin": the logo, "dalvo1" before its
  // questions: the start menu, "dalvo2": the results); "" with no ring.
  std::string program;
  std::optional<std::chrono::system_clock::time_point> started;   // the live ring's start
  std::optional<std::chrono::system_clock::time_point> last_key;  // the live ring's last key from the page
  bool resuming = false;                                          // the ring is being brought back to the kept test
};
const char* phase_name(StudentState::Phase phase);  // "nao-iniciado", "conectado", ..., "guardado"

// A test kept to resume, as answers: the first `study` of the first phase,
// the sex and the analysis when given, the first `aptitude` answers.
struct KeptAnswers {
  scoring::AnswerKeys keys;
  int study = 0;
  int aptitude = 0;
  bool sex = false, analysis = false;
};

// What a stop left: the tests archived in this server's run (the ring's
// saves and the automatic ones) and the tests kept to resume.
struct StopReport {
  std::size_t archived = 0;
  std::size_t kept = 0;
};

enum class AttachStatus {
  attached,
  wrong_code,     // no such code (counted, its answer slowed by the address's wrong codes)
  refused,        // past the lab's bounds on wrong codes, the code unchecked: try again in a moment
  full,           // --sessoes rings run already
  not_in_roster,  // the code's row left the roster (or --turma)
  failed,         // the ring could not start (logged)
  accessible,     // the roster gives this student the accessible form first: no ring started
};

// A code checked as attach() checks it: the proof that it is a student's of
// the roster (status attached), or why not (wrong_code, with how long its
// answer waits; refused: past the bounds on wrong codes, unchecked;
// not_in_roster).
struct CodeCheck {
  AttachStatus status = AttachStatus::wrong_code;
  std::optional<VerifiedCode> code;
  std::chrono::milliseconds wait{0};
};

struct AttachResult {
  AttachStatus status = AttachStatus::wrong_code;
  std::shared_ptr<Attachment> attachment;  // when attached
  std::string student;                     // when attached
};

class Lab {
 public:
  // Reads the roster; throws std::runtime_error when it cannot be read.
  // Collects what rings of an earlier run that did not end left behind.
  // Destroying the lab kills its rings at once: shutdown() first archives.
  Lab(boost::asio::io_context& io, LabOptions options);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // The one way to a ring: checks the code (rate-limited by `address`),
  // then starts the student's ring or reattaches to the live one, taking it
  // over from an older attachment. On attach the sink first receives the
  // screen so far. Unless the student chose the terminal, a student whose
  // roster row says `acessivel` sim and who has no ring running starts none:
  // AttachStatus::accessible, their key in `student`.
  AttachResult attach(std::string_view code, const std::string& address, std::shared_ptr<AttachmentSink> sink,
                      bool terminal_chosen = true);

  // Attaches as attach() does, for a code checked before (the browser was
  // given a token for it): no limit of wrong codes applies.
  AttachResult attach(const VerifiedCode& code, std::shared_ptr<AttachmentSink> sink, bool terminal_chosen = true);

  // Checks a code as attach() does, under the same limit of wrong codes per
  // address, and starts nothing.
  CodeCheck check(std::string_view code, const std::string& address);
  // The base name of the student's archives in the class directory (the
  // roster's `arquivo` without ".krk"), for a student of the roster.
  std::optional<std::string> archive_base(std::string_view student);

  CodeBook& codes();
  // Rereads the roster (the counsellor changed it).
  void reload_roster();

  std::vector<StudentState> states();
  std::optional<StudentState> state(std::string_view student);
  // Called with a student's state each time it changes.
  using Subscriber = std::function<void(const StudentState&)>;
  int subscribe(Subscriber subscriber);
  void unsubscribe(int id);

  // The counsellor ends a student's session: the ring ends, what it holds
  // is archived. False when there is no live ring.
  bool end_session(std::string_view student);

  // The accessible form takes a student's test kept from the terminal (no
  // ring of theirs runs): its answers, and the kept log goes.
  std::optional<KeptAnswers> take_kept_answers(std::string_view student);
  // The counsellor throws away what a student's kept test holds (no ring of
  // theirs runs). False when there was none.
  bool discard_kept(std::string_view student);

  // Ends every ring (SIGTERM to the server): each ends, what is complete is
  // archived and what is under way stays kept to resume, within 2 s; `done`
  // is called then, on the io_context.
  void shutdown(std::function<void()> done);
  StopReport stop_report() const;

  // From now on SIGTERM, SIGINT and SIGHUP to the server call shutdown(done)
  // (once), through the io_context.
  void shutdown_on_termination_signals(std::function<void()> done);

  // The class's disk refused a write for want of room, and what it held
  // back (progress, archives) still waits: the counsellor is told.
  bool disk_full() const;
  // What the counsellor's page says above the list while the lab has
  // something to tell ("" nothing): the full disk.
  std::string notice() const;
  std::size_t live_sessions() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace voctest::lab
