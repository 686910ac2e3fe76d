/*
 * Runs the dalvo2 program with scripted keys and checks where it goes: the mode choice, a scoring
 * run, the results, the archive dialog, the launcher or the end. A test usually writes pro.dat,
 * whose run stage decides the first screen, queues its keys and calls run_body. A run either
 * returns an outcome or throws ScriptExhausted when the keys are used up, which lets a test stop
 * at a screen and inspect it. Counted tones and beeps tell how often a screen or message came up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/errors.h"
#include "common/program.h"
#include "evaluation/evaluation.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/file_faults.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

using Outcome = ProgramResult::Outcome;

class Driver : public EvaluationTest {
 protected:
  void state_file(const StateArrays& a) { write_file(dir, "pro.dat", record_bytes(a, kProfessions)); }
  ProgramResult run() { return run_body(console, dalvo2); }
  // Keys pressed during a scoring run are read and dropped by it, so the
  // first key after a run waits until the run is over.
  void after_run(const std::string& key) { platform.press(key, 3000); }
  // Only the first character carries the delay: for ana and Enter, the first a waits and the rest
  // follows it. The text must not be empty, since substr(1) would throw std::out_of_range.
  void type_after_run(const std::string& text) {
    after_run(text.substr(0, 1));
    platform.type(text.substr(1));
  }
  int rows_starting_with(const std::string& text) {
    int n = 0;
    for (int r = 1; r <= kRows; ++r) n += screen_row(console, r).rfind(text, 0) == 0;
    return n;
  }
};

TEST_F(Driver, MissingStateFileEndsBeforeAnythingIsDrawn) {
  const Screen before = console.screen();
  EXPECT_EQ(run().outcome, Outcome::ended);
  EXPECT_EQ(console.screen(), before);
  EXPECT_FALSE(file_exists(dir, "pro.dat")) << "reading creates no file";
  testing::internal::CaptureStderr();
  // A missing file still counts as ended; only the exit status, turned from 0 into 1, and the
  // message on stderr tell the caller.
  EXPECT_EQ(exit_status_after(0, "dalvo2"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dalvo2: não existe o arquivo pro.dat"), std::string::npos);
}

TEST_F(Driver, StateFileThatIsAFifoOrALinkIsNoStateFile) {
  TempDir outside;
  // The link leads to a sound test at run stage 2, so a refusal can only come from the kind of
  // file, not from its content.
  write_file(outside, "teste", record_bytes(answered_test(2, 5), kProfessions));
  const std::function<void()> makes[] = {
      [&] { ASSERT_EQ(mkfifo(dir.file("pro.dat").c_str(), 0666), 0); },
      [&] { std::filesystem::create_symlink(outside.file("teste"), dir.file("pro.dat")); },
  };
  for (const auto& make : makes) {
    // remove returns false for a path that does not exist instead of throwing, so the first pass
    // is fine; the second needs it to clear the FIFO before the link is made.
    std::filesystem::remove(dir.file("pro.dat"));
    make();
    EXPECT_EQ(run().outcome, Outcome::ended);  // at once, instead of blocking in open or scoring elsewhere's test
    EXPECT_EQ(platform.tones.size(), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status_after(0, "dalvo2"), 1);
    // The text is dropped, but the capture has to be closed before the next pass opens one.
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(Driver, RunStageChoosesModeChoiceOrArchiveDialog) {
  const struct {
    float stage;
    const char* shown;
  } cases[] = {{2, "    Pretende saber qual é a sua:    V -Vontade    ou    C -Capacidade "},
               {1, "  Deseja Relação dos Testes Arquivados S/N?"},
               {3, "  Deseja Relação dos Testes Arquivados S/N?"}};
  for (const auto& c : cases) {
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, dir.path());
    write_file(dir, "pro.dat", record_bytes(answered_test(c.stage, 5), kProfessions));
    EXPECT_THROW(run_body(con, dalvo2), ScriptExhausted);
    EXPECT_TRUE(screen_shows(con, c.shown)) << c.stage << "\n" << screen_dump(con);
  }
}

TEST_F(Driver, ModeChoiceScreen) {
  state_file(answered_test(2, 5));
  keys({"x", "1"});
  EXPECT_THROW(run(), ScriptExhausted);
  // This title has a small õ and starts at column 20; the processing screen has a capital Õ at
  // column 21. The two are separate texts, and each test expects its own spelling.
  EXPECT_EQ(screen_text(console, 1, 20, 28), "TESTE VOCACIONAL: PROFISSõES");
  EXPECT_EQ(screen_text(console, 1, 73, 8), "Lorvanes");
  const int r = row_starting_with(console, "    Pretende");
  EXPECT_EQ(r, 6);
  EXPECT_EQ(attr_fg(console.screen().at(r, 5).attr), 10);
  EXPECT_EQ(attr_bg(console.screen().at(r, 5).attr), 5);
  EXPECT_EQ(platform.keys_left(), 0u) << "other keys are read and ignored";
}

TEST_F(Driver, EscAtTheModeChoiceEnds) {
  state_file(answered_test(2, 5));
  keys({"q", "\x1b"});
  EXPECT_EQ(run().outcome, Outcome::ended);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(screen_row(console, 6), std::string(80, ' '));
  EXPECT_EQ(attr_bg(console.screen().at(6, 1).attr), 0);
  EXPECT_EQ(read_back(dir, "pro.dat").rating[kRunStageSlot], 2) << "nothing written";
}

TEST_F(Driver, ProcessingScreenThenTheArchiveNameIsAsked) {
  state_file(answered_test(2, 5));
  keys({"C"});
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_EQ(screen_text(console, 1, 21, 28), "TESTE VOCACIONAL: PROFISSÕES");
  EXPECT_EQ(screen_text(console, 3, 1, 1), "┌");
  EXPECT_EQ(screen_text(console, 4, 2, 1), "┌");
  EXPECT_EQ(screen_text(console, 5, 4, 1), "┌");
  EXPECT_EQ(attr_bg(console.screen().at(4, 3).attr), 5);
  EXPECT_EQ(attr_bg(console.screen().at(10, 40).attr), 7);
  EXPECT_EQ(screen_text(console, 6, 5, 24), "       AGUARDE!         ");
  EXPECT_EQ(attr_fg(console.screen().at(6, 12).attr), 14);
  EXPECT_EQ(attr_bg(console.screen().at(6, 12).attr), 4);
  EXPECT_EQ(count_tones(platform, 500), 1);
  EXPECT_TRUE(screen_shows(console, "Deseja Arquivar em Qual Nome: ? "));
}

TEST_F(Driver, CapacityRunArchivesThenRedoNewTestStartsTheLauncher) {
  state_file(answered_test(2, 5));
  const std::string before = read_file(dir, "pro.dat");
  keys({"c"});
  type_after_run("ana\r");
  keys({"v", "r", "n"});
  const ProgramResult result = run();
  EXPECT_EQ(result.outcome, Outcome::handed_over);
  EXPECT_EQ(result.next_program, "tarvelin");
  EXPECT_EQ(read_file(dir, "pro.dat"), before) << "Capacity mode leaves the state file alone";
  const StateArrays archive = read_back(dir, "ana.krk");
  // The archive gets run stage 3 while pro.dat, compared above, still says 2.
  EXPECT_EQ(archive.rating[kRunStageSlot], 3);
  EXPECT_EQ(archive.rating[kStudyGradeSlot], 5);
  EXPECT_GT(archive.score[1], 0);
  EXPECT_TRUE(screen_shows(console, "    Deseja:     R: Refazer o mesmo (Cap/Vont)      N: Novo"));
}

TEST_F(Driver, WillRunWritesTheStateFileAndHidesTheComments) {
  state_file(answered_test(2, 5));
  keys({"V"});
  after_run("v");
  keys({"\x1b"});
  EXPECT_EQ(run().outcome, Outcome::ended);
  const StateArrays written = read_back(dir, "pro.dat");
  EXPECT_EQ(written.rating[kRunStageSlot], 3);
  EXPECT_EQ(written.rating[kStudyGradeSlot], 5);
  EXPECT_GT(written.score[1], 0);
  // Archive names get .krk added, so this is the file an empty name would leave behind; a Will run
  // must not save one.
  EXPECT_FALSE(file_exists(dir, ".krk"));
}

TEST_F(Driver, WillModeHeaderAndMenu) {
  state_file(answered_test(2, 5));
  keys({"v"});
  after_run("v");
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_TRUE(screen_shows(console, " -Vont-          PROFISSÕES MAIS PROVÁVEIS"));
  EXPECT_EQ(rows_starting_with(" V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir                  "), 1);
  EXPECT_FALSE(screen_shows(console, "Deseja Arquivar"));
}

TEST_F(Driver, RedoScoresAgainAndAAfterARunOpensTheArchiveDialog) {
  state_file(answered_test(2, 5));
  keys({"v"});
  after_run("v");
  // The menu's R, then r for the same test, then Capacity this time. The Will run has already
  // stored run stage 3 in pro.dat, yet redo must lead back to the mode choice. The Enter after the
  // second run gives an empty archive name.
  keys({"R", "r", "c"});
  after_run("\r");
  keys({"v", "a"});
  EXPECT_THROW(run(), ScriptExhausted);
  EXPECT_EQ(count_tones(platform, 500), 2) << "two processing screens";
  EXPECT_TRUE(screen_shows(console, "  Deseja Relação dos Testes Arquivados S/N?"));
}

TEST_F(Driver, AnyKeyButRAtTheRedoPromptStartsANewTest) {
  for (const char* key : {"N", "\x1b", "x"}) {
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, dir.path());
    // A Will run stores run stage 3 in pro.dat. Without this rewrite the second key would meet the
    // archive dialog instead of the mode choice.
    write_file(dir, "pro.dat", record_bytes(answered_test(2, 5), kProfessions));
    p.press("v");
    p.press("v", 3000);
    p.press("r");
    p.press(key);
    const ProgramResult result = run_body(con, dalvo2);
    EXPECT_EQ(result.outcome, Outcome::handed_over);
    EXPECT_EQ(result.next_program, "tarvelin");
  }
}

TEST_F(Driver, NoArchiveAtAllShowsTheMessage) {
  state_file(answered_test(1, 5));
  keys({"s"});
  EXPECT_THROW(run(), ScriptExhausted);
  const int r = row_starting_with(console, "    Nao Existe Nenhum Arquivo     OK?");
  // ASSERT rather than EXPECT, because the lines below use r to index the screen.
  ASSERT_GT(r, 0) << screen_dump(console);
  EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr));
  EXPECT_EQ(attr_fg(console.screen().at(r, 5).attr), 0);
  EXPECT_EQ(platform.beeps, 1);
}

TEST_F(Driver, AfterTheMessageTheCycleRestartsFromTheStateFile) {
  state_file(answered_test(1, 5));
  // S brings the message, the space dismisses it, and n answers the archive question, which has
  // come up again because pro.dat still holds run stage 1.
  keys({"s", " ", "n"});
  EXPECT_EQ(run().outcome, Outcome::handed_over);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(count_tones(platform, 5000), 3) << "the question asked twice, the listing once";
}

TEST_F(Driver, EscAtTheMessageEndsTheProgramAtTheArchiveDialog) {
  state_file(answered_test(1, 5));
  // With the launcher gone from the platform's programs, n cannot hand over as in the test above,
  // and the run has to end instead.
  platform.programs.erase("tarvelin");
  keys({"n", "\x1b"});
  EXPECT_EQ(run().outcome, Outcome::ended);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(platform.keys_left(), 0u);
}

// Leaves one archive to open, a state that starts at the archive dialog and a printer that is
// offline, so that the print key fails.
class PrinterFault : public Driver {
 protected:
  void SetUp() override {
    Driver::SetUp();
    StateArrays archived = answered_test(3, 5, 9);
    archived.score[4] = 3000;
    write_file(dir, "joao.krk", record_bytes(archived, kProfessions));
    state_file(answered_test(1, 5));
    platform.printer_online = false;
  }
};

TEST_F(PrinterFault, ShowsTheMessage) {
  keys({"s"});
  platform.type("joao\r");
  keys({"t", "i"});
  EXPECT_THROW(run(), ScriptExhausted);
  const int r = row_starting_with(console, "    Verifique a Impressora");
  ASSERT_GT(r, 0) << screen_dump(console);
  EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr));
  EXPECT_EQ(platform.beeps, 1);
}

TEST_F(PrinterFault, ShowsTheResultsAgainThenRestarts) {
  keys({"s"});
  platform.type("joao\r");
  // The i fails, the space dismisses the message and the results return. There r only leaves them;
  // n then answers the archive question of the restarted cycle.
  keys({"t", "i", " ", "t", "r", "n"});
  EXPECT_EQ(run().outcome, Outcome::handed_over);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(count_tones(platform, 2000), 2) << "the results screen entered twice";
  EXPECT_EQ(platform.keys_left(), 0u) << "R from the repeated results is not acted on";
}

TEST_F(PrinterFault, SecondAndThirdErrorsAreTrappedLikeTheFirst) {
  keys({"s"});
  platform.type("joao\r");
  // Three print attempts, each followed by a space for the message. The a leaves the fourth
  // showing of the results and the cycle restarts.
  keys({"t", "i", " ", "t", "I", " ", "v", "i", " ", "t", "a"});
  keys({"s"});  // the archive dialog after the restart lists the archive
  platform.type("nada\r");
  keys({" ", "n"});
  EXPECT_EQ(run().outcome, Outcome::handed_over);
  EXPECT_EQ(platform.beeps, 3);
  EXPECT_EQ(count_tones(platform, 2000), 4);
  EXPECT_TRUE(screen_shows(console, "  Não existe o Arquivo  nada.krk"));
}

TEST_F(Driver, OtherErrorsRestartWithoutAMessage) {
  state_file(answered_test(1, 5));
  // One archive must exist, or S would end in the no-archive message and the name would not be
  // asked.
  write_file(dir, "joao.krk", record_bytes(answered_test(3, 5), kProfessions));
  keys({"s"});
  platform.type("a/b\r");
  keys({"n"});
  EXPECT_EQ(run().outcome, Outcome::handed_over);
  EXPECT_EQ(platform.beeps, 0);
  EXPECT_EQ(count_tones(platform, 5000), 4) << "the question asked twice, the listing once";
  EXPECT_FALSE(file_exists(dir, "a"));
}

// A save that fails is said, like a printer fault: the cause, a key, the
// results again from memory; then the cycle restarts from the state file.
TEST_F(Driver, FailedArchiveSaveIsToldAndTheResultsShownAgain) {
  state_file(answered_test(2, 5));
  const std::string before = read_file(dir, "pro.dat");
  keys({"c"});
  type_after_run("x/y\r");
  EXPECT_THROW(run(), ScriptExhausted);  // waiting at the message
  const int r = row_starting_with(console, "    Nao Foi Possivel Gravar x/y.krk: Nome de Arquivo Invalido");
  ASSERT_GT(r, 0) << screen_dump(console);
  EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr));
  EXPECT_EQ(platform.beeps, 1);

  // The run above stopped at the message. A second one starts from the same pro.dat, which neither
  // Capacity nor the failed save has changed, and plays on through the results.
  HeadlessPlatform p;
  p.idle_poll_limit = 2000;
  Console again(p, dir.path());
  p.press("c");
  p.press("x", 3000);
  p.type("/y\r");
  // The message, the best twenty, Esc at the menu, Esc at the restart's mode choice.
  for (const char* k : {" ", "v", "\x1b", "\x1b"}) p.press(k);
  EXPECT_EQ(run_body(again, dalvo2).outcome, Outcome::ended);
  EXPECT_EQ(count_tones(p, 2000), 1) << "the results shown from memory";
  EXPECT_EQ(count_tones(p, 500), 1) << "scored once";
  EXPECT_EQ(p.beeps, 3) << "the message, Esc at the results, Esc at the mode choice";
  EXPECT_EQ(p.keys_left(), 0u);
  EXPECT_EQ(read_file(dir, "pro.dat"), before);
  // The single entry is pro.dat: the failed save leaves no archive and no half-written file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Driver, FailingStateReadOfTheTrapIsReportedUntrapped) {
  state_file(answered_test(2, 5));
  // Set up only after pro.dat is written. The first read fails and so does the one made to restart
  // the cycle, and that second error comes out as error_reported.
  const FileFault disk(FileFault::Call::pread, EIO);
  keys({" "});
  const ProgramResult result = run();
  EXPECT_EQ(result.outcome, Outcome::error_reported);
  EXPECT_EQ(result.error, error::device_io_error);
  const int r = row_starting_with(console, error_message(result.error));
  ASSERT_GT(r, 0);
  EXPECT_EQ(screen_text(console, r + 1, 1, 31), "Hit any key to return to system");
}

}  // namespace
