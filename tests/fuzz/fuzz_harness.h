#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What one fuzz input does to the programs, shared by the libFuzzer targets
// and by the test that replays the seed corpus and every crash found.
//
// Inputs of the program targets are
//   flags (1 byte) | keys length (2 bytes, little-endian) | keys | ...
// and keys are scripted as the headless platform takes them: every byte
// is a key, except 0x00 x (the two-character key with scan code x) and
// 0xFF n (the next key only after 16 n polls, so that it survives a
// scoring run, which reads and drops keys). Only the first 4096 keys and
// 2^18 polls of delay count.

// What a run reached, so that the replay test can tell that the seeds
// still lead where they were made to lead.
struct FuzzRun {
  bool results_shown = false;  // the results list was on the screen at some key wait
  std::size_t printed = 0;     // bytes sent to the printer
  std::string handed_over_to;  // the program started next ("" when none was)
};

// dalvo2 on "pro.dat" and the archive "x.krk", with its keys. After the
// keys: "pro.dat" length (2 bytes) | "pro.dat" | the archive (the rest).
// Flags: bit 0 "pro.dat" exists, bit 1 "x.krk" exists, bit 2 the printer
// is off line. Aborts when a state file or an archive that dalvo2 wrote
// fails the check with which the programs read it back: whatever state
// file dalvo2 accepts and saves gives an archive that reopens.
FuzzRun run_evaluation_input(std::string_view input);

// dalvo1 on "pro.dat" (the rest of the input after the keys). Flags: bit 0
// "pro.dat" exists. Aborts when the state file that dalvo1 wrote fails the
// check with which dalvo2 reads it.
FuzzRun run_questionnaire_input(std::string_view input);

// Typed lines: two bytes choose the row and column where typing starts,
// the rest are keys as above but without delays (0xFF is a key);
// input_text reads lines until the keys run out, and each line is
// checked against what input_text promises. Aborts when a promise breaks.
void run_input_text_input(std::string_view input);

// The screen hand-over codec: text that decodes encodes back to itself,
// and a screen made of the input's bytes survives the round trip. Aborts
// when either breaks.
void run_handover_input(std::string_view input);

// The input format above, for the corpus maker.
std::string pack_program_input(std::uint8_t flags, std::string_view keys, std::string_view rest);
