/*
 * Works out where the programs of the ring lie from the path of the one that is running, and which
 * files can be started at all. The launcher sits in bin under some prefix and the others share a
 * separate teste-vocacional directory, so the lookup must work in both directions and between
 * neighbours. The path tests compare names only; the last one creates real files.
 */
#include "common/platform/program_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace fs = std::filesystem;

namespace {

TEST(ProgramLocation, LauncherAndPrivateProgramsFindOneAnother) {
  for (const fs::path prefix : {"/usr", "/opt/teste vocacional", "/home/escola/copia/usr/local"}) {
    const fs::path launcher = prefix / "bin/tarvelin";
    const fs::path questionnaire = ring_program_path(launcher, "dalvo1");
    EXPECT_EQ(questionnaire.parent_path().filename(), "teste-vocacional") << questionnaire;
    EXPECT_NE(questionnaire.parent_path(), launcher.parent_path());
    EXPECT_EQ(ring_program_path(questionnaire, "dalvo2"), questionnaire.parent_path() / "dalvo2");
    EXPECT_EQ(ring_program_path(questionnaire.parent_path() / "dalvo2", "tarvelin"), launcher);
    EXPECT_EQ(ring_program_path(launcher, "tarvelin"), launcher);
  }
}

TEST(ProgramLocation, RenamedCopyLooksBesideItself) {
  // A launcher under another name, outside any bin directory, gets a plain sibling path instead of
  // the installed layout.
  EXPECT_EQ(ring_program_path("/tmp/x/lancador", "dalvo1"), fs::path("/tmp/x/dalvo1"));
}

TEST(ProgramLocation, OnlyRegularExecutableFilesCanBeStarted) {
  TempDir dir;
  const auto file = [&](const char* name, fs::perms perms) {
    std::ofstream(dir.file(name)) << "#!/bin/sh\n";
    fs::permissions(dir.file(name), perms);
  };
  file("program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  file("text", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir.file("directory"));
  // Links are judged by what they lead to. The directory cases matter because directories normally
  // carry execute permission too, so the mode bits alone would not rule them out.
  fs::create_symlink(dir.file("program"), dir.file("link"));
  fs::create_symlink(dir.file("directory"), dir.file("link-to-directory"));
  const struct {
    const char* name;
    bool startable;
  } cases[] = {{"program", true}, {"link", true}, {"text", false}, {"directory", false}, {"link-to-directory", false},
               {"missing", false}};
  for (const auto& c : cases) EXPECT_EQ(is_startable_program(dir.file(c.name)), c.startable) << c.name;
}

}  // namespace
