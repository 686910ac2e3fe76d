#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace voctest::counsellor {

// What one archive's work gives: nothing when it went well, otherwise the
// message for standard error (empty: the output already shows it).
using ArchiveOutcome = std::optional<std::string>;

// Work over many archives: work(k) for k = 0..count-1 over `threads`
// threads (0: every core), a progress bar on standard error while they run
// (only when it is a terminal and there is more than one), then the
// messages in the archives' order once the bar is gone. kOk, or
// kDamagedInput when any went wrong. `what` is the bar's word ("lendo").
int for_each_archive(std::size_t count, unsigned threads, const std::string& what,
                     const std::function<ArchiveOutcome(std::size_t k)>& work);

}  // namespace voctest::counsellor
