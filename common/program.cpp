/*
 * Runs a program body and turns its normal return, or one of four exception types, into a
 * ProgramResult; a console error that the body lets through is first shown on the screen and held
 * there until a key.
 */
#include "common/program.h"

#include "base/errors.h"
#include "common/console.h"

namespace voctest::common {

using namespace base;

void report_untrapped_error(Console& console, int number) {
  console.close_all_quietly();
  // Column 1 with no wrap pending is already a fresh line, so no blank line is printed then.
  if (console.cursor_col() != 1 || console.wrap_pending()) console.print_line();
  console.print_line(error_message(number));
  console.print_text("Hit any key to return to system");
  console.wait_for_key();
}

ProgramResult run_body(Console& console, ProgramBody body) {
  ProgramResult result;
  try {
    body(console);
    // Inside the try, so a ConsoleError from this last close is reported like one from the body.
    console.close_all();
  } catch (const EndProgram&) {
    result.outcome = ProgramResult::Outcome::ended;
  } catch (const HandOver& h) {
    result.outcome = ProgramResult::Outcome::handed_over;
    result.next_program = h.program;
  } catch (const ConsoleError& e) {
    result.outcome = ProgramResult::Outcome::error_reported;
    // Set before the report, so the number stays in the result even when an interrupt then changes
    // the outcome.
    result.error = e.number();
    try {
      report_untrapped_error(console, e.number());
    } catch (const ConsoleError&) {
      // The report's own key wait failed (a printer job that cannot end);
      // the program ends all the same.
    } catch (const Interrupted& i) {
      result.outcome = ProgramResult::Outcome::interrupted;
      result.signal = i.signal;
    }
  } catch (const Interrupted& i) {
    result.outcome = ProgramResult::Outcome::interrupted;
    result.signal = i.signal;
  }
  console.present();
  return result;
}

}  // namespace voctest::common
