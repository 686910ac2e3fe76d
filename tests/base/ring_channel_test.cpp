/*
 * Checks the text protocol that carries notes over a descriptor. Notes are encoded to one line
 * each and decoded back, malformed lines must give no note, and a real pipe named in the
 * environment variable carries one sent note. The last test changes that variable for the whole
 * process and removes it at the end.
 */
#include "base/ring_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace voctest::base;

namespace {

using Kind = ring_channel::Note::Kind;

TEST(RingChannel, NotesGoAsLinesAndComeBack) {
  ring_channel::Note tone{Kind::tone, 440, 54945, 0, ""};
  ring_channel::Note beep{};
  ring_channel::Note question{Kind::question, 0, 0, 210, ""};
  ring_channel::Note program{Kind::program, 0, 0, 0, "dalvo2"};
  EXPECT_EQ(ring_channel::encode(tone), "tom 440 54945\n");
  EXPECT_EQ(ring_channel::encode(beep), "bipe\n");
  EXPECT_EQ(ring_channel::encode(question), "pergunta 210\n");
  EXPECT_EQ(ring_channel::encode(program), "programa dalvo2\n");
  for (const auto& note : {tone, beep, question, program}) {
    std::string line = ring_channel::encode(note);
    // decode takes the line without its end, so the newline that encode adds has to go first.
    line.pop_back();
    const auto back = ring_channel::decode(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->kind, note.kind);
    EXPECT_EQ(back->frequency, note.frequency);
    EXPECT_EQ(back->microseconds, note.microseconds);
    EXPECT_EQ(back->question, note.question);
    EXPECT_EQ(back->program, note.program);
  }
}

TEST(RingChannel, WhatIsNotANoteIsSkipped) {
  // The rows cover too few fields, too many, and fields of the wrong form. Question 210 is
  // accepted above, so 0 and 211 lie just outside the range.
  for (const char* line : {"", "tom", "tom 440", "tom x 5", "tom -1 5", "tom 440 5 6", "pergunta 0", "pergunta 211",
                           "pergunta 3x", "programa", "programa ../sh", "programa A", "bipe 1", "som 440 5"}) {
    EXPECT_FALSE(ring_channel::decode(line)) << line;
  }
}

TEST(RingChannel, TheEnvironmentNamesAnOpenDescriptorOrNone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::setenv(ring_channel::kVariable, std::to_string(fds[1]).c_str(), 1);
  EXPECT_EQ(ring_channel::descriptor_from_environment(), fds[1]);
  EXPECT_TRUE(ring_channel::send(fds[1], ring_channel::Note{Kind::question, 0, 0, 7, ""}));
  char buf[32] = {};
  // "pergunta 7" and its newline make 8 + 1 + 1 + 1 = 11 bytes. The zeroed buffer ends the text
  // for the comparison below.
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf), "pergunta 7\n");
  ::close(fds[0]);
  ::close(fds[1]);
  // The variable still holds the old number here, so -1 shows that the descriptor itself is probed
  // and not just the text parsed.
  EXPECT_EQ(ring_channel::descriptor_from_environment(), -1) << "closed";
  for (const char* bad : {"", "x", "-1", "3x"}) {
    ::setenv(ring_channel::kVariable, bad, 1);
    EXPECT_EQ(ring_channel::descriptor_from_environment(), -1) << bad;
  }
  ::unsetenv(ring_channel::kVariable);
  EXPECT_EQ(ring_channel::descriptor_from_environment(), -1);
}

}  // namespace
