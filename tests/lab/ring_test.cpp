// Real rings in ptys, driven by keys through the lab's own calls: a whole
// test to its archive, a drop and a return, the end of a session in every
// way it can end, and what each student's ring can reach.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/console.h"
#include "common/platform/headless.h"
#include "lab/collect.h"
#include "lab_fixture.h"
#include "scoring/answered_test.h"
#include "tests/support/children.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::lab;
using namespace voctest;

namespace fs = std::filesystem;

namespace {

// Rapid analysis, "yes" to every question, the school level 1 at question
// 143; the questionnaire's hidden "~" skips the first phase.
const std::string kAnswersTo142 = std::string(142, 's');
const std::string kAnswersFrom143 = "1" + std::string(37, 's');

// The archive that the same keys give in the in-process ring.
std::string archive_of_the_same_keys_in_process() {
  TempDir dir;
  HeadlessPlatform platform;
  platform.idle_poll_limit = 20000;
  Console console(platform, dir.path());
  for (const char* k : {" ", "~", "m", "r"}) platform.press(k);
  for (const char c : kAnswersTo142 + kAnswersFrom143) platform.press(std::string(1, c));
  press_capacity_saved_as_ana(platform);
  const RingRun run = run_ring(console, "tarvelin");
  EXPECT_FALSE(run.script_exhausted);
  return read_bytes(dir.file("ana.krk"));
}

std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> out;
  for (std::string item; std::getline(in, item, '\0');) out.push_back(item);
  return out;
}

std::vector<std::string> archives_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (lab::is_archive_file_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class Ring : public LabTest {
 protected:
  struct Tab {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<lab::Attachment> attachment;
  };

  Tab open(const std::string& code) {
    Tab tab;
    const lab::AttachResult r = lab->attach(code, "127.0.0.1", tab.sink);
    EXPECT_EQ(r.status, lab::AttachStatus::attached);
    tab.attachment = r.attachment;
    return tab;
  }

  // From the logo to the first question of the second phase.
  void to_the_questions(Tab& tab) {
    ASSERT_TRUE(wait_for_text(*tab.sink, "TARVELIN")) << tab.sink->out;
    tab.attachment->input("x");
    ASSERT_TRUE(wait_for_text(*tab.sink, "Deseja Teste:"));
    tab.attachment->input("~");
    ASSERT_TRUE(wait_for_text(*tab.sink, "Sexo:"));
    tab.attachment->input("m");
    ASSERT_TRUE(wait_for_text(*tab.sink, "ANALISE"));
    tab.attachment->input("r");
    ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 31; }));
  }

  // The last question answered: the evaluation asks for the mode.
  void answer_from_143(Tab& tab) {
    tab.attachment->input(kAnswersFrom143);
    ASSERT_TRUE(wait_for_text(*tab.sink, "V -Vontade    ou    C -Capacidade")) << tab.sink->out.size();
  }

  // Capacity, archived as "ana", the list, Esc.
  void archive_and_leave(Tab& tab) {
    tab.attachment->input("c");
    ASSERT_TRUE(wait_for_text(*tab.sink, "Deseja Arquivar em Qual Nome: ?"));
    const std::size_t before = state_of("ana9a").archives.size();
    tab.attachment->input("ana\r");
    ASSERT_TRUE(run_until([&] { return state_of("ana9a").archives.size() > before; }, std::chrono::seconds(2)))
        << "collected within 2 s";
    EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::archived);
    const std::size_t from = tab.sink->out.size();
    tab.attachment->input("v");
    ASSERT_TRUE(wait_for_text(*tab.sink, "C-Comentarios", from));
    // Printing is off in the lab: the ring says so itself.
    const std::size_t before_print = tab.sink->out.size();
    tab.attachment->input("i");
    ASSERT_TRUE(wait_for_text(*tab.sink, "Verifique a Impressora", before_print));
    // A key takes the message away and the results come back; Esc ends the ring.
    const std::size_t message = tab.sink->out.size();
    tab.attachment->input("\x1b");
    ASSERT_TRUE(run_until([&] { return tab.sink->out.size() > message; }));
    tab.attachment->input("\x1b");
    ASSERT_TRUE(run_until([&] { return !state_of("ana9a").live; }));
  }

  std::string class_file(const std::string& name) { return class_dir.file(name); }
};

TEST_F(Ring, AWholeTestIsCollectedAsTheSameKeysArchiveInProcess) {
  const std::string expected = archive_of_the_same_keys_in_process();
  ASSERT_EQ(expected.size(), 27090u);
  start_lab();
  std::set<int> questions;
  lab->subscribe([&](const lab::StudentState& s) {
    if (s.phase == lab::StudentState::Phase::question) questions.insert(s.question);
  });
  Tab tab = open(code_of("ana9a"));
  to_the_questions(tab);
  tab.attachment->input(kAnswersTo142);
  answer_from_143(tab);
  // The screen and the side channel are read apart: the state follows at once, not in step.
  EXPECT_TRUE(run_until([&] { return state_of("ana9a").phase == lab::StudentState::Phase::results; }));
  archive_and_leave(tab);

  EXPECT_EQ(archives_in(class_dir.path()), std::vector<std::string>{"ana9a.krk"});
  EXPECT_EQ(read_bytes(class_file("ana9a.krk")), expected);
  EXPECT_EQ(mode_of(class_file("ana9a.krk")), 0600u);
  EXPECT_TRUE(tab.sink->saw_control("{\"tipo\":\"fim\",\"como\":\"saiu\"}"));
  EXPECT_TRUE(tab.sink->gone);
  EXPECT_TRUE(questions.count(31) && questions.count(143) && questions.count(210)) << questions.size();
  EXPECT_TRUE(tab.sink->saw_control("{\"tipo\":\"som\",\"frequencia\":")) << "the ring's tones, beside the screen";
  EXPECT_TRUE(fs::is_empty(class_dir.path() + "/.tarvelin/sessoes")) << "the private directory is gone";
  const auto sittings = lab::read_sittings(class_dir.path());
  ASSERT_EQ(sittings.size(), 1u);
  EXPECT_EQ(sittings[0].student, "ana9a");
  EXPECT_EQ(sittings[0].ending, "saiu");
  EXPECT_EQ(sittings[0].archives, std::vector<std::string>{"ana9a.krk"});
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::archived);
  EXPECT_EQ(state_of("ana9a").last_ending, "saiu");

  // The same code starts the test again; its archive gets a name of its own.
  Tab again = open(code_of("ana9a"));
  to_the_questions(again);
  again.attachment->input(kAnswersTo142);
  answer_from_143(again);
  archive_and_leave(again);
  EXPECT_EQ(archives_in(class_dir.path()), (std::vector<std::string>{"ana9a-2.krk", "ana9a.krk"}));
  EXPECT_EQ(read_bytes(class_file("ana9a-2.krk")), expected);
  EXPECT_EQ(read_bytes(class_file("ana9a.krk")), expected);
}

TEST_F(Ring, ADroppedTabComesBackToTheSameScreenAndTheTestGoesOn) {
  const std::string expected = archive_of_the_same_keys_in_process();
  start_lab();
  const std::string code = code_of("ana9a");
  Tab first = open(code);
  to_the_questions(first);
  first.attachment->input(kAnswersTo142);
  ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 30 + 143; }));
  ASSERT_TRUE(wait_for_text(*first.sink, "Até agora qual Grau"));
  first.attachment->close();
  ASSERT_TRUE(run_until([&] { return state_of("ana9a").phase == lab::StudentState::Phase::dropped; }));
  EXPECT_TRUE(state_of("ana9a").dropped_since.has_value());
  EXPECT_TRUE(state_of("ana9a").live);

  Tab second = open(code);
  // The screen so far arrives first: all the questionnaire wrote since it
  // took the screen, down to the question waiting for its answer.
  const std::string& seen = first.sink->out;
  EXPECT_EQ(second.sink->out, seen.substr(seen.rfind("\x1b[?1049h")));
  EXPECT_NE(second.sink->out.find("Até agora qual Grau"), std::string::npos);
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::question);
  EXPECT_EQ(state_of("ana9a").question, 30 + 143);
  answer_from_143(second);
  archive_and_leave(second);
  EXPECT_EQ(read_bytes(class_file("ana9a.krk")), expected);
}

TEST_F(Ring, ANewerTabTakesTheSessionOver) {
  start_lab();
  const std::string code = code_of("ana9a");
  Tab first = open(code);
  ASSERT_TRUE(wait_for_text(*first.sink, "TARVELIN"));
  Tab second = open(code);
  EXPECT_TRUE(first.sink->saw_control("{\"tipo\":\"assumida\"}"));
  EXPECT_TRUE(first.sink->gone);
  EXPECT_NE(second.sink->out.find("TARVELIN"), std::string::npos);
  EXPECT_EQ(lab->live_sessions(), 1u);
  // The older tab's keys reach nothing; the newer one's reach the ring.
  first.attachment->input("x");
  ASSERT_FALSE(run_until([&] { return second.sink->out.find("Deseja Teste:") != std::string::npos; },
                         std::chrono::milliseconds(1500)));
  second.attachment->input("x");
  EXPECT_TRUE(wait_for_text(*second.sink, "Deseja Teste:"));
}

TEST_F(Ring, ATabThatIsBehindPausesTheRingsOutputUntilItCatchesUp) {
  start_lab();
  Tab tab = open(code_of("ana9a"));
  ASSERT_TRUE(wait_for_text(*tab.sink, "TARVELIN"));
  tab.attachment->pause();
  const std::size_t before = tab.sink->out.size();
  tab.attachment->input("x");
  EXPECT_FALSE(run_until([&] { return tab.sink->out.size() > before; }, std::chrono::milliseconds(1000)))
      << "nothing is read from the ring while the tab is behind";
  tab.attachment->resume();
  EXPECT_TRUE(wait_for_text(*tab.sink, "Deseja Teste:", before)) << "and all of it comes once it caught up";
  EXPECT_EQ(tab.sink->at, tab.sink->out.size()) << "a tab there from the start: its offset is every byte it got";
}

TEST_F(Ring, ACompletedQuestionnaireEndedByTheCounsellorIsArchivedAsAuto) {
  const std::string expected = archive_of_the_same_keys_in_process();
  start_lab();
  Tab tab = open(code_of("ana9a"));
  to_the_questions(tab);
  tab.attachment->input(kAnswersTo142);
  answer_from_143(tab);
  ASSERT_TRUE(lab->end_session("ana9a"));
  ASSERT_TRUE(run_until([&] { return !state_of("ana9a").live; }));
  EXPECT_TRUE(tab.sink->saw_control("{\"tipo\":\"fim\",\"como\":\"professor\"}"));
  EXPECT_EQ(archives_in(class_dir.path()), std::vector<std::string>{"ana9a-auto.krk"});
  EXPECT_EQ(read_bytes(class_file("ana9a-auto.krk")), expected) << "scored as the ring's own first save";
  const auto sittings = lab::read_sittings(class_dir.path());
  ASSERT_EQ(sittings.size(), 1u);
  EXPECT_EQ(sittings[0].ending, "professor");
  EXPECT_EQ(sittings[0].archives, std::vector<std::string>{"ana9a-auto.krk"});
}

TEST_F(Ring, AnUnfinishedQuestionnaireArchivesNothingAndIsKeptUntilTheCounsellorDiscardsIt) {
  start_lab();
  const std::string code = code_of("ana9a");
  Tab tab = open(code);
  to_the_questions(tab);
  tab.attachment->input(std::string(50, 's'));
  ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 81; }));
  // A stray Esc ends the ring; nothing is archived, what was answered stays kept.
  tab.attachment->input("\x1b");
  ASSERT_TRUE(run_until([&] { return !state_of("ana9a").live; }));
  EXPECT_TRUE(archives_in(class_dir.path()).empty());
  const auto sittings = lab::read_sittings(class_dir.path());
  ASSERT_EQ(sittings.size(), 1u);
  EXPECT_TRUE(sittings[0].archives.empty());
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::kept);
  EXPECT_EQ(state_of("ana9a").question, 81);
  EXPECT_EQ(lab->stop_report().kept, 1u);

  // Only the counsellor's own action throws it away; the code then starts at the logo.
  EXPECT_TRUE(lab->discard_kept("ana9a"));
  EXPECT_FALSE(lab->discard_kept("ana9a"));
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::not_started);
  Tab again = open(code);
  EXPECT_TRUE(wait_for_text(*again.sink, "TARVELIN"));
}

TEST_F(Ring, APartWayTestComesBackAtItsQuestionAfterEverythingWasKilledAndArchivesTheSameBytes) {
  const std::string expected = archive_of_the_same_keys_in_process();
  start_lab();
  const std::string code = code_of("ana9a");
  {
    Tab tab = open(code);
    to_the_questions(tab);
    tab.attachment->input(kAnswersTo142.substr(0, 100));
    ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 131; }));
  }
  // Every ring killed at once with the server, as by a power cut.
  lab.reset();
  start_lab();
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::kept);
  EXPECT_EQ(state_of("ana9a").question, 131);
  Tab back = open(code);
  ASSERT_TRUE(run_until([&] {
    const lab::StudentState st = state_of("ana9a");
    return !st.resuming && st.phase == lab::StudentState::Phase::question;
  }));
  EXPECT_EQ(state_of("ana9a").question, 131);
  EXPECT_FALSE(back.sink->saw_control("acessivel"));
  back.attachment->input(kAnswersTo142.substr(100));
  answer_from_143(back);
  archive_and_leave(back);
  EXPECT_EQ(archives_in(class_dir.path()), std::vector<std::string>{"ana9a.krk"});
  EXPECT_EQ(read_bytes(class_file("ana9a.krk")), expected) << "the same bytes as a test taken in one go";
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::archived) << "nothing kept once archived";
}

TEST_F(Ring, AKeptTestTheRingCannotBringBackGoesToTheFormWithItsAnswers) {
  start_lab();
  const std::string code = code_of("ana9a");
  {
    Tab tab = open(code);
    to_the_questions(tab);
    tab.attachment->input(std::string(20, 's'));
    ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 51; }));
  }
  lab.reset();
  // The log says a question the keys never lead to.
  std::ofstream(class_dir.path() + "/.tarvelin/progresso/616e613961.log", std::ios::app) << "pergunta 99\n";
  start_lab();
  Tab back;
  const lab::AttachResult r = lab->attach(code, "127.0.0.1", back.sink);
  EXPECT_EQ(r.status, lab::AttachStatus::accessible) << "never a wrong test in the terminal";
  const std::optional<lab::KeptAnswers> kept = lab->take_kept_answers("ana9a");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->aptitude, 20);
  EXPECT_EQ(kept->keys.sex, "M");
  EXPECT_EQ(state_of("ana9a").phase, lab::StudentState::Phase::not_started) << "the form holds them now";
}

TEST_F(Ring, ADroppedRingEndsAfterTheWait) {
  options.wait = std::chrono::milliseconds(300);
  start_lab();
  Tab tab = open(code_of("ana9a"));
  ASSERT_TRUE(wait_for_text(*tab.sink, "TARVELIN"));
  tab.attachment->close();
  ASSERT_TRUE(run_until([&] { return !state_of("ana9a").live; }, std::chrono::seconds(5)));
  EXPECT_EQ(state_of("ana9a").last_ending, "espera");
  EXPECT_TRUE(children_of_this_process().empty());
}

TEST_F(Ring, EachStudentsRingWorksAloneInAPrivateDirectoryWithAScrubbedEnvironment) {
  ::setenv("LAB_TEST_SERVER_SECRET", "do-not-pass", 1);
  start_lab();
  Tab ana = open(code_of("ana9a"));
  Tab bruno = open(code_of("bruno9a"));
  ASSERT_TRUE(wait_for_text(*ana.sink, "TARVELIN"));
  ASSERT_TRUE(wait_for_text(*bruno.sink, "TARVELIN"));
  ::unsetenv("LAB_TEST_SERVER_SECRET");
  const std::vector<pid_t> rings = children_of_this_process();
  ASSERT_EQ(rings.size(), 2u);
  std::set<fs::path> dirs;
  const fs::path sessions = fs::canonical(class_dir.path() + "/.tarvelin/sessoes");
  for (const pid_t pid : rings) {
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd");
    EXPECT_EQ(cwd.parent_path(), sessions);
    EXPECT_EQ(mode_of(cwd), 0700u);
    dirs.insert(cwd);
    const std::vector<std::string> env = environment_of(pid);
    const std::set<std::string> names = [&] {
      std::set<std::string> n;
      for (const std::string& e : env) n.insert(e.substr(0, e.find('=')));
      return n;
    }();
    EXPECT_EQ(names,
              (std::set<std::string>{"TERM", "LANG", "LC_ALL", "HOME", "PATH", "TARVELIN_CANAL", "TARVELIN_PRINTER",
                                     "TARVELIN_COMENTARIOS", "ASAN_OPTIONS", "LSAN_OPTIONS"}));
    // The assessment stays with the counsellor unless --comentarios.
    EXPECT_NE(std::find(env.begin(), env.end(), "TARVELIN_COMENTARIOS=nao"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "HOME=" + cwd.string()), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "TERM=xterm-256color"), env.end());
  }
  EXPECT_EQ(dirs.size(), 2u) << "one directory each";
  EXPECT_EQ(mode_of(sessions), 0700u);
  EXPECT_EQ(dirs.count(fs::canonical(class_dir.path())), 0u);
}

TEST_F(Ring, AWrongCodeOrNoneStartsNoProcess) {
  start_lab();
  const std::string right = code_of("ana9a");
  const std::string outsider = lab->codes().make_missing({"zeca"}).at(0).code;  // no roster row
  const struct {
    std::string code;
    lab::AttachStatus status;
  } cases[] = {
      {"", lab::AttachStatus::wrong_code},
      {"ABCD2345", lab::AttachStatus::wrong_code},
      {right.substr(0, 7), lab::AttachStatus::wrong_code},
      {outsider, lab::AttachStatus::not_in_roster},
      {"ZZZZ2345", lab::AttachStatus::wrong_code},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingSink>();
    const lab::AttachResult r = lab->attach(c.code, "10.1.1.1", sink);
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_FALSE(r.attachment) << c.code;
    EXPECT_TRUE(sink->out.empty());
  }
  EXPECT_TRUE(children_of_this_process().empty());
  EXPECT_EQ(lab->live_sessions(), 0u);
  EXPECT_TRUE(fs::is_empty(class_dir.path() + "/.tarvelin/sessoes"));
  // The right code from the address of all those wrong ones is taken at once.
  EXPECT_EQ(lab->attach(right, "10.1.1.1", std::make_shared<RecordingSink>()).status, lab::AttachStatus::attached);
}

TEST_F(Ring, NoMoreRingsThanTheLimit) {
  options.max_sessions = 1;
  start_lab();
  Tab ana = open(code_of("ana9a"));
  const lab::AttachResult r = lab->attach(code_of("bruno9a"), "127.0.0.1", std::make_shared<RecordingSink>());
  EXPECT_EQ(r.status, lab::AttachStatus::full);
  EXPECT_EQ(children_of_this_process().size(), 1u);
  Tab again = open(lab->codes().renew({"ana9a"}).at(0).code);  // a live ring is reattached even when full
  EXPECT_EQ(lab->live_sessions(), 1u);
}

TEST_F(Ring, SigtermEndsEveryRingWithinTwoSecondsAndArchivesWhatIsAnswered) {
  const std::string expected = archive_of_the_same_keys_in_process();
  start_lab();
  Tab ana = open(code_of("ana9a"));
  to_the_questions(ana);
  ana.attachment->input(kAnswersTo142);
  answer_from_143(ana);
  Tab bruno = open(code_of("bruno9a"));
  ASSERT_TRUE(wait_for_text(*bruno.sink, "TARVELIN"));

  bool done = false;
  lab->shutdown_on_termination_signals([&] { done = true; });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(run_until([&] { return done; }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(lab->live_sessions(), 0u);
  EXPECT_TRUE(children_of_this_process().empty());
  EXPECT_TRUE(ana.sink->saw_control("{\"tipo\":\"fim\",\"como\":\"servidor\"}"));
  EXPECT_TRUE(bruno.sink->saw_control("{\"tipo\":\"fim\",\"como\":\"servidor\"}"));
  EXPECT_EQ(archives_in(class_dir.path()), std::vector<std::string>{"ana9a-auto.krk"});
  EXPECT_EQ(read_bytes(class_file("ana9a-auto.krk")), expected);
  EXPECT_EQ(lab::read_sittings(class_dir.path()).size(), 2u);
  EXPECT_EQ(lab->attach(code_of("ana9a"), "127.0.0.1", std::make_shared<RecordingSink>()).status,
            lab::AttachStatus::failed)
      << "no ring starts once the server is ending";
}

}  // namespace

namespace {

// What a ring of a server that was killed leaves: its directory, with the
// state file and what the student saved, and the note of whose it is.
void leave_interrupted_ring(const std::string& class_dir, const std::string& id, const std::string& student,
                            const std::string& state_file, const std::vector<std::string>& saved) {
  const fs::path dir = fs::path(class_dir) / ".tarvelin/sessoes" / id;
  fs::create_directories(dir);
  std::ofstream(dir.string() + ".json") << "{\"aluno\":\"" << student
                                        << "\",\"servidor\":999999999,\"inicio\":1790000000}\n";
  std::ofstream(dir / "pro.dat", std::ios::binary) << state_file;
  for (std::size_t i = 0; i < saved.size(); ++i)
    std::ofstream(dir / ("teste" + std::to_string(i) + ".krk"), std::ios::binary) << saved[i];
}

std::string state_file_of(const StateArrays& test) {
  std::string bytes;
  for (int i = 1; i <= kProfessions; ++i) {
    bytes += encode_record(test.rating[static_cast<std::size_t>(std::min(i, kRatingSlots))],
                           test.entry[static_cast<std::size_t>(i)], test.ranking[static_cast<std::size_t>(i)],
                           test.score[static_cast<std::size_t>(i)]);
  }
  return bytes;
}

QuestionnaireAnswers answers_of(int seed) {
  QuestionnaireAnswers a;
  a.study_grade = 5;
  a.sex = 1;
  for (int q = 1; q <= kAptitudeQuestions; ++q) a.ratings[q] = static_cast<float>((q * seed) % 10);
  a.ratings[kSchoolLevelQuestion] = 3;
  return a;
}

TEST_F(Ring, WhatRingsOfAKilledServerLeftIsCollectedAtTheNextStart) {
  const StateArrays second_test = answered_test(answers_of(7));
  const std::string saved_first = capacity_archive(answered_test(answers_of(3)));
  // Ana saved her first test, started another, answered it; the server was killed.
  leave_interrupted_ring(class_dir.path(), "AAAA", "ana9a", state_file_of(second_test), {saved_first});
  // Bruno's saved archive had already been collected before the end.
  const std::string bruno = capacity_archive(answered_test(answers_of(9)));
  std::ofstream(class_file("bruno9a.krk"), std::ios::binary) << bruno;
  leave_interrupted_ring(class_dir.path(), "BBBB", "bruno9a", state_file_of(answered_test(answers_of(9))), {bruno});

  start_lab();
  EXPECT_EQ(archives_in(class_dir.path()), (std::vector<std::string>{"ana9a-auto.krk", "ana9a.krk", "bruno9a.krk"}));
  EXPECT_EQ(read_bytes(class_file("ana9a.krk")), saved_first);
  EXPECT_EQ(read_bytes(class_file("ana9a-auto.krk")), capacity_archive(second_test));
  EXPECT_EQ(read_bytes(class_file("bruno9a.krk")), bruno) << "not collected twice";
  EXPECT_TRUE(fs::is_empty(class_dir.path() + "/.tarvelin/sessoes"));
  const auto sittings = lab::read_sittings(class_dir.path());
  ASSERT_EQ(sittings.size(), 2u);
  for (const auto& s : sittings) {
    EXPECT_EQ(s.ending, "interrompida");
    EXPECT_EQ(s.start, std::chrono::system_clock::from_time_t(1'790'000'000));
  }
}

}  // namespace

// A class directory on a filesystem of its own, small enough to fill: a
// tmpfs mounted for the test (root only; elsewhere the test is skipped).
class FullDisk : public Ring {
 protected:
  void SetUp() override {
    Ring::SetUp();
    mount_point = class_dir.path() + "/disco";
    fs::create_directory(mount_point);
    if (::geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=4m,mode=0700 tmpfs '" + mount_point + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "a small filesystem needs root and mount -t tmpfs";
    }
    mounted = true;
    fs::copy_file(class_dir.file("alunos.csv"), mount_point + "/alunos.csv");
    options.class_dir = mount_point;
  }
  void TearDown() override {
    lab.reset();
    if (mounted) {
      EXPECT_EQ(std::system(("umount '" + mount_point + "'").c_str()), 0);
    }
    Ring::TearDown();
  }
  // Writes until the filesystem refuses for want of room.
  void fill() {
    const int fd = ::open((mount_point + "/enche").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void free_room() { fs::remove(mount_point + "/enche"); }
  std::string file_in_class(const std::string& name) { return mount_point + "/" + name; }

  std::string mount_point;
  bool mounted = false;
};

TEST_F(FullDisk, AQuestionnaireAnsweredOnAFullDiskIsToldOnceAndArchivedAsAutoOnceThereIsRoom) {
  const std::string expected = archive_of_the_same_keys_in_process();
  start_lab();
  testing::internal::CaptureStderr();
  Tab tab = open(code_of("ana9a"));
  to_the_questions(tab);
  tab.attachment->input(kAnswersTo142.substr(0, 50));
  ASSERT_TRUE(run_until([&] { return state_of("ana9a").question == 81; }));
  fill();
  // The answers go on; the ring cannot write its state file at the end.
  tab.attachment->input(kAnswersTo142.substr(50) + kAnswersFrom143);
  ASSERT_TRUE(wait_for_text(*tab.sink, "Disk full", 0, std::chrono::seconds(20)));
  tab.attachment->input("x");
  ASSERT_TRUE(run_until([&] { return !state_of("ana9a").live; }));
  EXPECT_TRUE(lab->disk_full());
  EXPECT_NE(lab->notice().find("O disco da turma está cheio"), std::string::npos) << "for the counsellor's page";
  EXPECT_TRUE(archives_in(mount_point).empty());
  // What the ring's end let go (its log's room) is taken again, as other
  // writers would: nothing comes while the disk stays full.
  fill();
  run_until([] { return false; }, std::chrono::milliseconds(2500));
  EXPECT_TRUE(archives_in(mount_point).empty());
  EXPECT_TRUE(lab->disk_full());

  free_room();
  ASSERT_TRUE(run_until([&] { return !lab->disk_full(); }, std::chrono::seconds(10)));
  EXPECT_EQ(lab->notice(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(archives_in(mount_point), std::vector<std::string>{"ana9a-auto.krk"}) << err;
  EXPECT_EQ(read_bytes(file_in_class("ana9a-auto.krk")), expected) << "the answers the student typed";
  EXPECT_EQ(state_of("ana9a").archives, std::vector<std::string>{"ana9a-auto.krk"});
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("o disco da turma está cheio"), 1u) << err;
  EXPECT_EQ(count("há espaço de novo"), 1u) << err;
  const auto sittings = lab::read_sittings(mount_point);
  ASSERT_EQ(sittings.size(), 1u) << "the sitting written once there is room";
  EXPECT_EQ(sittings[0].ending, "saiu");
  EXPECT_TRUE(fs::is_empty(mount_point + "/.tarvelin/sessoes")) << "the private directory is gone";
}
