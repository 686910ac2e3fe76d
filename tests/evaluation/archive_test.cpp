/*
 * Drives the save routine and the archive dialog with scripted keys on a headless screen, in a
 * temporary directory. Each test queues its keys first, calls the routine, and then looks at the
 * files, the screen and the keys left over. Saving either returns or throws an error with a
 * number. The dialog returns once it has reopened an archive, and otherwise leaves by an
 * exception: a hand-over to the launcher, the end of the program or an error. Much of this guards
 * one rule: whatever is refused, declined or failed leaves the files, and the test in memory, as
 * they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "base/errors.h"
#include "common/program.h"
#include "evaluation/archive_dialog.h"
#include "evaluation/save_routine.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/file_faults.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

using SaveRoutine = EvaluationTest;

// The cut comes first and the extension is added without a look at what was typed: "joao.krk" has
// exactly eight characters, stays whole and gets a second ".krk".
TEST_F(SaveRoutine, ArchiveNamesAreCutToEightAndGetTheExtension) {
  const struct {
    const char* typed;
    const char* file;
  } cases[] = {{"ABCDEFGHIJ", "ABCDEFGH.krk"}, {"joao.krk", "joao.krk.krk"}, {"ana", "ana.krk"}};
  for (const auto& c : cases) {
    state.arrays = answered_test(3, 4);
    state.study_grade = 4;
    platform.type(std::string(c.typed) + "\r");
    save_routine(console, state);
    ASSERT_TRUE(file_exists(dir, c.file)) << c.typed;
    EXPECT_EQ(read_file(dir, c.file), record_bytes(state.arrays, kProfessions)) << c.typed;
  }
  // 215 records of 126 bytes each.
  EXPECT_EQ(read_file(dir, "ana.krk").size(), 27090u);
  EXPECT_TRUE(screen_shows(console, "    Deseja Arquivar em Qual Nome: ? ana"));
}

// Spaces alone count as no name, and the routine returns without an error.
TEST_F(SaveRoutine, EmptyNameWritesNothing) {
  state.arrays = answered_test(3, 4);
  platform.type("   \r");
  save_routine(console, state);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The run was scored with grade 9 in place of the student's own. The save puts the saved 4 back,
// in the state as well as in the file, and goes to pro.dat without asking for a name.
TEST_F(SaveRoutine, WillModeWritesTheStateFileWithTheRealGrade) {
  state.arrays = answered_test(3, 4);
  state.arrays.score[7] = 1234;
  state.will_mode = 1;
  state.saved_grade = 4;
  state.study_grade = 9;
  save_routine(console, state);
  EXPECT_EQ(state.study_grade, 4);
  const StateArrays written = read_back(dir, "pro.dat");
  EXPECT_EQ(written.rating[kStudyGradeSlot], 4);
  EXPECT_EQ(written.rating[kRunStageSlot], 3);
  EXPECT_EQ(written.score[7], 1234);
  EXPECT_EQ(read_file(dir, "pro.dat").size(), 27090u);
  EXPECT_FALSE(screen_shows(console, "Deseja Arquivar"));
}

// Outside Will mode the run stage decides where the save goes: a test at stage 3 asks for an
// archive name, while one still at stage 2 goes to pro.dat and becomes stage 3 on the way.
TEST_F(SaveRoutine, InterruptedRunWritesTheStateFileWithRunStageThree) {
  state.arrays = answered_test(2, 6);
  state.study_grade = 6;
  save_routine(console, state);
  EXPECT_EQ(read_back(dir, "pro.dat").rating[kRunStageSlot], 3);
  EXPECT_EQ(state.run_stage(), 3);
  EXPECT_EQ(platform.keys_left(), 0u);
}

// "../x" would land in the parent directory, so that place is checked along with the test's own.
TEST_F(SaveRoutine, NameWithAPathIsRefusedAndNothingIsWritten) {
  state.arrays = answered_test(3, 4);
  platform.type("../x\r");
  try {
    save_routine(console, state);
    FAIL() << "saved outside the directory";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::bad_file_name);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "x.krk"));
}

// A star is refused at the start, where the dialog takes it as the wish to delete, but allowed
// further on. Control bytes and 0x7f are refused, while a byte above 0x7f such as 0x87 passes.
// Literals like "\x87" "a" are split because a hex escape would otherwise swallow the letter after
// it.
TEST(ArchiveNames, OnlyNamesTheDialogCanReopenAreAllowed) {
  for (const char* name : {"ana", ".ana", "a*b", "joao.krk",
                           "\x87"
                           "a",
                           "a b", "...", "12345678"})
    EXPECT_TRUE(archive_name_allowed(name)) << name;
  for (const char* name : {".", "..", "*", "*ana",
                           "a\x01"
                           "b",
                           "\t", "a\x7f", "\x1b"})
    EXPECT_FALSE(archive_name_allowed(name)) << name;
}

// It is the typed name that is judged: "." with its extension would be the ordinary file name
// "..krk", and is refused all the same. The error carries the name with the extension.
TEST_F(SaveRoutine, RefusedNamesAreBadFileNamesAndWriteNothing) {
  for (const char* typed : {".", "..", "*", "*ana", "ana\x7f", "a/b", "../x"}) {
    state.arrays = answered_test(3, 4);
    platform.type(std::string(typed) + "\r");
    try {
      save_routine(console, state);
      ADD_FAILURE() << "saved under " << typed;
    } catch (const SaveFailure& e) {
      EXPECT_EQ(e.number(), error::bad_file_name) << typed;
      EXPECT_EQ(e.file(), std::string(typed) + ".krk");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << typed;
  }
}

// Ana.krk and ABCDEFGH.krk hold other students' tests.
TEST_F(SaveRoutine, ReplacingAnotherArchiveAsksFirst) {
  // Names are matched without regard to case and after the cut, so "ABCDEFGHZ" meets ABCDEFGH.krk.
  // A key that is no answer, like the "x", leaves the question standing. "n" asks for a name
  // again, and Esc gives the save up without an error.
  const struct {
    const char* typed;
    const char* on_disk;
    std::vector<std::string> answers;
    bool replaced;
    bool written_as_bia;
  } cases[] = {
      {"ANA", "Ana.krk", {"x", "s"}, true, false},
      {"ABCDEFGHZ", "ABCDEFGH.krk", {"S"}, true, false},
      {"ana", "Ana.krk", {"n"}, false, true},  // asked for the name again: bia
      {"ana", "Ana.krk", {"\x1b"}, false, false},
  };
  // Grade and answers differ from the test being saved, so the bytes alone tell whether the file
  // was replaced.
  const std::string old = record_bytes(answered_test(3, 1, 2), kProfessions);
  for (const auto& c : cases) {
    TempDir d;
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, d.path());
    write_file(d, "Ana.krk", old);
    write_file(d, "ABCDEFGH.krk", old);
    EvaluationState s;
    s.arrays = answered_test(3, 4);
    s.study_grade = 4;
    p.type(std::string(c.typed) + "\r");
    for (const auto& k : c.answers) p.press(k);
    if (c.written_as_bia) p.type("bia\r");
    save_routine(con, s);
    EXPECT_EQ(p.keys_left(), 0u) << c.typed;
    // The question shows the name as it is spelled on disk, not as it was typed.
    const int r = row_starting_with(con, "    Já Existe o Arquivo " + std::string(c.on_disk) + "     Substituir S/N?");
    ASSERT_GT(r, 0) << c.typed << "\n" << screen_dump(con);
    EXPECT_EQ(attr_fg(con.screen().at(r, 5).attr), 4) << "the colours of the save prompt";
    EXPECT_EQ(attr_bg(con.screen().at(r, 5).attr), 7);
    EXPECT_EQ(read_file(d, c.on_disk) == record_bytes(s.arrays, kProfessions), c.replaced) << c.typed;
    if (!c.replaced) {
      EXPECT_EQ(read_file(d, c.on_disk), old) << c.typed;
    }
    EXPECT_EQ(file_exists(d, "bia.krk"), c.written_as_bia) << c.typed;
    // Two files were there before, and bia.krk makes a third. The count would also show a leftover
    // temporary file or a second file such as ANA.krk.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), c.written_as_bia ? 3 : 2);
  }
}

// Three spellings mean one file here: it is Joao.krk on disk, reopened as "joao" and saved as
// "JOAO". No answer to a question is queued, and the new score must arrive in the file under its
// old spelling.
TEST_F(SaveRoutine, TheArchiveTheTestWasReopenedFromIsReplacedWithoutAsking) {
  write_file(dir, "Joao.krk", record_bytes(answered_test(3, 7, 8), kProfessions));
  platform.press("s");
  platform.type("joao\r");
  archive_dialog(console, state);
  state.arrays.score[3] = 1200;
  platform.type("JOAO\r");
  save_routine(console, state);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_FALSE(screen_shows(console, "Já Existe"));
  EXPECT_EQ(read_back(dir, "Joao.krk").score[3], 1200);
}

// The fault strikes at fsync, when the bytes have already been handed over. A routine that wrote
// straight into pro.dat would have lost the old contents by then. The count of one shows that no
// temporary file stays behind either.
TEST_F(SaveRoutine, AFailedWriteIsASaveFailureAndChangesNothing) {
  write_file(dir, "pro.dat", record_bytes(answered_test(2, 4), kProfessions));
  const std::string before = read_file(dir, "pro.dat");
  state.arrays = answered_test(2, 4);
  const FileFault full(FileFault::Call::fsync, ENOSPC);
  try {
    save_routine(console, state);
    ADD_FAILURE() << "the state file was written";
  } catch (const SaveFailure& e) {
    EXPECT_EQ(e.number(), error::disk_full);
    EXPECT_EQ(e.file(), "pro.dat");
  }
  EXPECT_EQ(read_file(dir, "pro.dat"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Puts a sound archive, joao.krk, on disk and a different test, of run stage 1, in memory, so that
// a test can tell whether the dialog has loaded anything.
class ArchiveDialog : public EvaluationTest {
 protected:
  // Run stage 3, study grade 7 and answers of 8: the values that must come back when the archive
  // is reopened.
  StateArrays archived = answered_test(3, 7, 8);

  void SetUp() override {
    // This override replaces the base fixture's preparation, which would not run unless called
    // here.
    EvaluationTest::SetUp();
    archived.score[12] = 5000;
    write_file(dir, "joao.krk", record_bytes(archived, kProfessions));
    state.arrays = answered_test(1, 2);
  }
};

// Unlike the save, the dialog does not add a second extension to a name that already has one. The
// fresh state on each pass keeps the second from succeeding on what the first one loaded.
TEST_F(ArchiveDialog, ReopensWithOrWithoutTheExtension) {
  for (const char* typed : {"joao", "joao.krk"}) {
    EvaluationState s;
    platform.press("s");
    platform.type(std::string(typed) + "\r");
    archive_dialog(console, s);
    EXPECT_EQ(s.archive_name, "joao.krk");
    EXPECT_EQ(s.mode_text, "-Cap-");
    EXPECT_EQ(s.study_grade, 7);
    EXPECT_EQ(s.arrays.score[12], 5000);
    EXPECT_EQ(s.arrays.rating[1], 8);
    EXPECT_EQ(s.arrays.entry[12], profession_entry(12));
  }
  EXPECT_TRUE(screen_shows(console, "  Relacao dos Arquivos existentes:"));
  EXPECT_TRUE(screen_shows(console, "  joao.krk"));
  EXPECT_TRUE(screen_shows(console, "  Qual  Arquivo Deseja (*: Eliminar)?   ? joao"));
}

// A file cut short, or with numbers and names no save writes, is reported
// with the first fault found; the file and the test in memory stay.
TEST_F(ArchiveDialog, DamagedArchiveIsReportedAndLeftAsItWas) {
  StateArrays odd = archived;
  odd.score[40] = std::numeric_limits<float>::infinity();
  StateArrays binary = archived;
  binary.entry[7][3] = '\x01';
  // The first file is three whole records, 3 x 126 = 378 bytes. The other two have full length and
  // one spoilt value each, which the reason must trace to its record.
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"curto", record_bytes(archived, 3), "arquivo incompleto: 378 bytes"},
      {"inf", record_bytes(odd, kProfessions), "pontuação inválida no registro 40"},
      {"binario", record_bytes(binary, kProfessions), "profissão ilegível no registro 7"},
  };
  // A mark in the test in memory. The archives hold 5000 at this place, so a load that happened
  // before the check would show.
  state.arrays.score[12] = 77;
  for (const auto& c : cases) {
    write_file(dir, std::string(c.name) + ".krk", c.bytes);
    platform.press("s");
    platform.type(std::string(c.name) + "\r");
    platform.press(" ");  // at the report
    platform.press("n");  // at the question again
    EXPECT_THROW(archive_dialog(console, state), HandOver) << c.name;
    const int r =
        row_starting_with(console, "  Arquivo danificado, não pode ser aberto  " + std::string(c.name) + ".krk");
    ASSERT_GT(r, 0) << c.name << "\n" << screen_dump(console);
    // The reason stands on the row directly below the report.
    EXPECT_EQ(screen_row(console, r + 1).rfind(std::string("  ") + c.reason, 0), 0u) << screen_row(console, r + 1);
    EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr));
    EXPECT_EQ(read_file(dir, std::string(c.name) + ".krk"), c.bytes) << c.name;
    EXPECT_TRUE(state.archive_name.empty()) << c.name;
    EXPECT_EQ(state.arrays.score[12], 77) << c.name;
  }
}

// 64 bytes are less than one record, and such a file is reported as missing, not as incomplete
// like the one of 378 bytes above. The extension is recognised in small letters alone: "joao.KRK"
// is looked for as "joao.KRK.krk", though joao.krk exists.
TEST_F(ArchiveDialog, MissingOrTooShortArchiveIsReportedAndLeftAsItWas) {
  write_file(dir, "curto.krk", std::string(64, '\x01'));
  for (const char* typed : {"nada", "curto", "joao.KRK"}) {
    platform.press("s");
    platform.type(std::string(typed) + "\r");
    platform.press(" ");  // at the report
    platform.press("n");  // at the question again
    EXPECT_THROW(archive_dialog(console, state), HandOver);
    EXPECT_TRUE(screen_shows(console, "  Não existe o Arquivo  " + std::string(typed) + ".krk")) << typed;
  }
  EXPECT_FALSE(file_exists(dir, "nada.krk"));
  EXPECT_EQ(read_file(dir, "curto.krk"), std::string(64, '\x01'));
  const int r = row_starting_with(console, "  Não existe o Arquivo  curto.krk");
  EXPECT_TRUE(attr_blink(console.screen().at(r, 5).attr));
  EXPECT_EQ(attr_fg(console.screen().at(r, 5).attr), 0);
  bool long_tone = false;
  // A tick of the PC timer is about 0.055 s. Three make 0.165 s and two just 0.11 s, so 0.15 tells
  // them apart.
  for (const auto& t : platform.tones) long_tone |= t.frequency == 1000 && t.seconds > 0.15;
  EXPECT_TRUE(long_tone) << "three ticks";
}

// What is not a regular file in the directory is not an archive: a link
// out of it (to a file or to nothing yet) or a FIFO is neither reopened,
// nor deleted, nor written through.
TEST_F(ArchiveDialog, LinksAndFifosAreNoArchives) {
  TempDir outside;
  // The target is a sound archive, so a dialog that followed the link would open it without
  // complaint. The second link points to nothing, and a save through it would create "novo"
  // outside.
  write_file(outside, "passwd", record_bytes(archived, kProfessions));
  std::filesystem::create_symlink(outside.file("passwd"), dir.file("pw.krk"));
  std::filesystem::create_symlink(outside.file("novo"), dir.file("fora.krk"));
  ASSERT_EQ(mkfifo(dir.file("x.krk").c_str(), 0666), 0);
  for (const char* typed : {"pw", "fora", "x"}) {
    platform.press("s");
    platform.type(std::string(typed) + "\r");
    platform.press(" ");
    platform.press("n");
    EXPECT_THROW(archive_dialog(console, state), HandOver) << typed;
    EXPECT_TRUE(screen_shows(console, "  Não existe o Arquivo  " + std::string(typed) + ".krk")) << typed;
    // For deleting, such a name does not exist. For saving it is taken by something that must not
    // be replaced, hence the different error below.
    EXPECT_EQ(error_number_of([&] { console.delete_file(std::string(typed) + ".krk"); }), error::file_not_found);

    EvaluationState saving;
    saving.arrays = answered_test(3, 4);
    platform.type(std::string(typed) + "\r");
    EXPECT_EQ(error_number_of([&] { save_routine(console, saving); }), error::path_file_access_error) << typed;
  }
  EXPECT_EQ(read_file(outside, "passwd"), record_bytes(archived, kProfessions));
  EXPECT_FALSE(file_exists(outside, "novo"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "joao.krk and the three";
}

// After the star the dialog asks for a name and then for a confirmation, and capital letters count
// as answers. The file holds a single "x", so deleting does not require a sound archive. The "N"
// answers the opening question, which comes back after the deletion.
TEST_F(ArchiveDialog, DeletesAfterConfirmation) {
  write_file(dir, "ana.krk", "x");
  platform.press("s");
  platform.type("*\r");
  platform.type("ana\r");
  platform.press("S");
  platform.press("N");
  EXPECT_THROW(archive_dialog(console, state), HandOver);
  EXPECT_FALSE(file_exists(dir, "ana.krk"));
  EXPECT_TRUE(file_exists(dir, "joao.krk"));
  EXPECT_TRUE(screen_shows(console, "  Confirma?  Eliminar: ana     S/N?"));
  EXPECT_EQ(row_starting_with(console, "  Deseja Relação dos Testes Arquivados S/N?") > 0, true);
}

// Any key but "s" or "S" would be expected to decline, and two are tried. "x" leads back to the
// opening question, which is why "s" follows it, while Esc declines and ends the program as well.
TEST_F(ArchiveDialog, DecliningDeletesNothingAndEscDecliningEnds) {
  platform.press("s");
  platform.type("*\r");
  platform.type("joao.krk\r");
  platform.press("x");
  platform.press("s");
  platform.type("*\r");
  platform.type("joao\r");
  platform.press("\x1b");
  EXPECT_THROW(archive_dialog(console, state), EndProgram);
  EXPECT_TRUE(file_exists(dir, "joao.krk"));
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(attr_bg(console.screen().at(1, 1).attr), 0) << "white on black, cleared";
}

// Opening a missing archive gives a report on the screen, but deleting one, once confirmed, throws
// out of the dialog.
TEST_F(ArchiveDialog, DeletingAMissingFileRaisesFileNotFound) {
  platform.press("s");
  platform.type("*\r");
  platform.type("nada\r");
  platform.press("s");
  try {
    archive_dialog(console, state);
    FAIL();
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::file_not_found);
  }
}

// An Esc already in last_key ends the program before a key is read, so that case queues none. "n"
// in either case hands over to the launcher, and an empty name after "s" ends the program.
TEST_F(ArchiveDialog, WaysOut) {
  const struct {
    const char* last_key;
    std::vector<std::string> keys;
    bool hands_over;
  } cases[] = {
      {"", {"n"}, true},
      {"", {"N"}, true},
      {"\x1b", {}, false},
      {"", {"s", "\r"}, false},
  };
  for (const auto& c : cases) {
    // Each way out gets a screen and a key queue of its own, so that the count of keys left
    // belongs to this case alone.
    HeadlessPlatform p;
    p.idle_poll_limit = 2000;
    Console con(p, dir.path());
    state.last_key = c.last_key;
    for (const auto& k : c.keys) p.press(k);
    if (c.hands_over) {
      try {
        archive_dialog(con, state);
        FAIL();
      } catch (const HandOver& h) {
        EXPECT_EQ(h.program, "tarvelin");
      }
    } else {
      EXPECT_THROW(archive_dialog(con, state), EndProgram);
    }
    EXPECT_EQ(p.keys_left(), 0u);
  }
}

TEST_F(ArchiveDialog, AnyOtherKeyReopensTheNameTypedBefore) {
  platform.press("s");
  platform.type("nada\r");
  platform.press(" ");  // at the report
  platform.press("x");  // reopens "nada.krk" again, without asking
  platform.press(" ");
  platform.press("n");
  EXPECT_THROW(archive_dialog(console, state), HandOver);
  int reports = 0;
  // Adds one for each row that begins with the report. Two rows show that the second attempt was
  // made with the name of the first.
  for (int r = 1; r <= kRows; ++r) reports += screen_row(console, r).rfind("  Não existe o Arquivo  nada.krk", 0) == 0;
  EXPECT_EQ(reports, 2);
}

// No name has been typed yet that could be reopened, so the key leads to an error instead of a
// report.
TEST_F(ArchiveDialog, AnyOtherKeyOnTheFirstPassIsABadFileName) {
  platform.press("x");
  try {
    archive_dialog(console, state);
    FAIL();
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::bad_file_name);
  }
}

}  // namespace
