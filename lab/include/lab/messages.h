#pragma once

// The text frames between the student's page and the lab: one JSON object
// each, named by its "tipo". Every sender builds them here and every
// reader of the page's frames reads them here, so that their names and
// fields are written once.
//
// To the page:
//   {"tipo":"som","frequencia":F,"ms":M}   a tone of the ring (frequency 0: a pause)
//   {"tipo":"bipe"}                          the console's beep
//   {"tipo":"assumida"}                      another tab took the session over
//   {"tipo":"fim","como":HOW}                the session ended: "saiu" (the ring ended),
//                                            "professor", "espera", "servidor"
//   {"tipo":"acessivel"}                     the roster offers this student the accessible form first
//   {"tipo":"erro","motivo":WHY}             no session: "codigo", "espere", "cheio", "fora", "falhou"
// From the page:
//   {"tipo":"pausa"}                         the page holds too much undrawn: give no more
//   {"tipo":"retoma"}                        it caught up
//
// A page that cannot open a WebSocket polls instead: each answer is
//   {"sessao":ID,"ate":N,"dados":B64,"mensagens":[...]}
// with the ring's bytes in base64 (ending at offset N of its output), the
// messages above that came meanwhile, and the poll's ID in the first
// answer alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::lab::messages {

std::string tone(int frequency, long microseconds);
std::string beep();
std::string taken_over();
std::string ended(std::string_view how);
std::string accessible();
std::string refused(std::string_view reason);

// An answer to a page that polls.
std::string poll_answer(std::string_view id, std::uint64_t until, std::string_view bytes,
                        const std::vector<std::string>& messages);

enum class FromPage { pause, resume };
// What the page asks by a text frame; nothing for any other text (not JSON,
// not an object, a "tipo" that is no string or names nothing we know).
std::optional<FromPage> from_page(std::string_view text);

}  // namespace voctest::lab::messages
