#include "launcher/launcher.h"

#include "common/console.h"
#include "common/state_file.h"
#include "content/catalogue.h"
#include "launcher/start_logo.h"

namespace voctest::launcher {

using namespace common;
using namespace base;
using namespace content;

namespace {

// A fresh test: the catalogue, run stage 1 and every other number 0.
void write_fresh_state_file(Console& console, StateArrays& state) {
  state.rating[kRunStageSlot] = 1.0f;
  write_state_file(console, state, kLauncherEntries);
}

}  // namespace

void tarvelin(Console& console) {
  StateArrays state(kLauncherEntries);
  show_start_logo(console);
  build_catalogue(state);
  write_fresh_state_file(console, state);
  console.run_program("dalvo1");
}

}  // namespace voctest::launcher
