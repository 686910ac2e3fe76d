#pragma once

#include <span>
#include <string_view>

namespace voctest::lab {

// The files the lab's pages load, built into the program so that nothing is
// fetched at run time: the terminal (xterm.js and its style sheet), the
// student's page and its script, the counsellor's script, the lab's style.
struct SalaAsset {
  std::string_view path;          // as requested, "/xterm.js"
  std::string_view content_type;  // with its charset where it is text
  std::string_view body;
};

// Every asset, the student's page ("/") first.
std::span<const SalaAsset> sala_assets();
// The asset served at `path`, or nullptr.
const SalaAsset* find_sala_asset(std::string_view path);

}  // namespace voctest::lab
