#pragma once

// A student's test kept as it goes, so that nothing answered is lost when
// the server or the machine stops: every key the ring is given and every
// program and question its side channel reports, appended to a file of the
// student's in the class's state directory (0600) and synced at once. From
// that log, the test under way is found again: the answers given and the
// keys that bring a fresh ring to the same question.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/ring_channel.h"
#include "scoring/answered_test.h"

namespace voctest::lab {

// DIR/.tarvelin/progresso/KEY.log for the student's key.
std::filesystem::path progress_file(const std::filesystem::path& state_dir, std::string_view student);

// One line of the log.
struct ProgressEvent {
  enum class Kind { program, question, keys, accessible };
  Kind kind = Kind::keys;
  std::string text;  // program: its name; keys: the bytes
  int question = 0;  // question: 1..210
};
// "programa NAME", "pergunta N", "teclas HEX", "acessivel" (the terminal
// could not bring the test back: the accessible form takes it).
std::string progress_line(const ProgressEvent& event);  // with its newline
std::optional<ProgressEvent> parse_progress_line(std::string_view line);
// The log's events, oldest first; a missing file has none, a line that
// cannot be read (a torn last line) is skipped.
std::vector<ProgressEvent> read_progress(const std::filesystem::path& file);

// Room set aside in each log at its start for a whole test: 210 questions,
// each with its line and the lines of a few keys typed for it.
inline constexpr std::size_t kProgressReserve = 64 * 1024;

// The log of one ring, written as it goes. A line that cannot be written
// (a full disk) is held in memory and written before the next one, so that
// the file stays whole and in order once there is room again.
class ProgressLog {
 public:
  // Starts the file afresh with `start` (whole or not at all), made 0600 in
  // a folder of 0700; then appends.
  ProgressLog(std::filesystem::path file, std::string_view start);
  void add(const ProgressEvent& event);
  // Writes what is held; true when nothing is held any more.
  bool flush();
  bool holding() const { return !held_.empty(); }
  int last_error() const { return error_; }  // errno of the last failure, 0 after a success
  const std::filesystem::path& file() const { return file_; }
  bool reserved() const { return reserved_; }  // the room for a whole test was set aside
  // What the log holds: the file's, then what waits to be written.
  std::vector<ProgressEvent> events() const;

 private:
  bool open();
  std::filesystem::path file_;
  base::FileDescriptor fd_;
  std::string held_;
  bool replace_ = false;  // held_ is the whole file, not yet written
  bool reserved_ = false;
  int error_ = 0;
};

// A test under way, as its log tells it.
struct KeptTest {
  enum class Where {
    none,           // nothing answered in a questionnaire under way
    questionnaire,  // answered up to an open question: resumed by replaying `keys`
    past,           // the questionnaire was completed: its state file holds the answers
    accessible,     // the terminal could not resume it: the form takes the answers
  };
  Where where = Where::none;
  // What the questionnaire asked, in order, the last one still open unless
  // the ring stands at the sex or the analysis after it.
  std::vector<int> asked;
  // The keys that bring a fresh ring from its start menu to where the
  // student was: the sound switched off if it was, the menu's choice, and
  // one key per answer given (with the sex and the analysis).
  std::string keys;
  scoring::AnswerKeys answers;  // those given: the first `study` and `aptitude` of each phase
  int study = 0;
  int aptitude = 0;
  bool sex = false, analysis = false;
  bool shortcut = false;  // the menu's hidden keys gave the study grade: no first phase
  int question() const { return asked.empty() ? 0 : asked.back(); }
  int answered() const { return study + aptitude; }
};

// The questionnaire under way in the log: the last start menu's test, its
// keys matched against the questions the ring reported (a key is taken by
// the question as the questionnaire takes it: letters in either case,
// other keys passed over). When no reading of the keys gives exactly the
// questions reported, the test is the form's (Where::accessible).
KeptTest kept_test(const std::vector<ProgressEvent>& events);

// The archive of a questionnaire the log holds answered to the end, scored
// as the evaluation's first save of it: what the automatic archive of the
// ring's state file gives, for a ring that could not write that file (a
// full disk). Nothing for a test not answered to the end.
std::optional<std::string> archive_of_kept_test(const KeptTest& test);

// A log that tells the same test (what a resumed ring's log starts with).
std::string kept_test_log(const KeptTest& test);

}  // namespace voctest::lab
