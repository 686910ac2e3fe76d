#include "common/platform/size_notice.h"

#include <algorithm>
#include <sstream>

namespace voctest::common {

namespace {

// '_' glues words that read badly apart ("80 colunas", "70 x 20"); it
// shows as a blank.
std::string long_notice(int columns, int rows) {
  return "A janela precisa de 80_colunas e 25_linhas (tem " + std::to_string(columns) + "_x_" + std::to_string(rows) +
         "). Aumente-a, por favor.";
}

std::string short_notice(int columns, int rows) {
  return "Aumente a janela para 80_x_25 (tem " + std::to_string(columns) + "_x_" + std::to_string(rows) + ").";
}

// The notices are ASCII, so a byte is a column.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string line;
  for (std::string word; words >> word;) {
    std::replace(word.begin(), word.end(), '_', ' ');
    if (!line.empty() && line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    // A word wider than the terminal is split where the width ends.
    while (word.size() > width) {
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> size_notice_lines(int columns, int rows) {
  const size_t width = static_cast<size_t>(std::max(columns, 1));
  const size_t height = static_cast<size_t>(std::max(rows, 1));
  std::vector<std::string> lines = wrap(long_notice(columns, rows), width);
  if (lines.size() > height) lines = wrap(short_notice(columns, rows), width);
  if (lines.size() > height) lines.resize(height);
  return lines;
}

}  // namespace voctest::common
