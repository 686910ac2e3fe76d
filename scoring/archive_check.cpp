#include "scoring/archive_check.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "content/rule_table.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

bool whole_in(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high && std::floor(value) == value;
}

// CP850 text has no control bytes; a vacant index is all zero bytes.
bool readable_entry(std::string_view entry) {
  if (std::all_of(entry.begin(), entry.end(), [](char c) { return c == '\0'; })) return true;
  return std::all_of(entry.begin(), entry.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F;
  });
}

// The slots beside the answers. Sex and school level hold 0 (unasked)
// until the questionnaire has asked for them.
struct SlotRange {
  int slot;
  float low;
  float high;
  const char* what;
  bool may_be_unasked;
};

constexpr SlotRange kControlSlots[] = {
    {kSexSlot, 1, 2, "sexo", true},
    {kSchoolLevelSlot, 1, 3, "escolaridade", true},
    {kRunStageSlot, 1, 3, "etapa do teste", false},
    {kStudyGradeSlot, 0, 9, "grau de estudo", false},
};
constexpr float kUnasked = 0;

ArchiveDamage damage(int record, std::string reason) { return {record, std::move(reason)}; }

}  // namespace

float max_possible_score() {
  static const float max = [] {
    float sum = 0;
    for (const Rule& rule : kRules) sum += kMostPointsPerWeight * static_cast<float>(rule.weight);
    return sum;
  }();
  return max;
}

std::optional<ArchiveDamage> find_test_damage(const StateArrays& test, TestFile file) {
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    const float answer = test.rating[q];
    if (whole_in(answer, 0, 9)) continue;
    // 4.5 lies inside the scale: what is wrong with it is that it is not one of its ten steps.
    const bool whole_outside = std::isfinite(answer) && answer == std::nearbyint(answer);
    return damage(q, "resposta da questão " + std::to_string(q) +
                         (whole_outside ? " fora da escala de 0 a 9" : " não é um número inteiro de 0 a 9"));
  }
  for (int q = kAptitudeQuestions + 1; q < kSexSlot; ++q) {
    if (!std::isfinite(test.rating[q])) return damage(q, "registro " + std::to_string(q) + " com número inválido");
  }
  // Only the launcher writes run stage 1 into the state file; an archive
  // always holds an answered test, whatever its run stage.
  const bool fresh = file == TestFile::state_file && test.rating[kRunStageSlot] == 1;
  for (const SlotRange& s : kControlSlots) {
    const float value = test.rating[s.slot];
    if (fresh && s.may_be_unasked && value == kUnasked) continue;
    if (!whole_in(value, s.low, s.high))
      return damage(s.slot, std::string(s.what) + " inválido no registro " + std::to_string(s.slot));
  }
  const float top_score = max_possible_score();
  for (int i = 1; i <= kProfessions; ++i) {
    if (!readable_entry(test.entry[i])) return damage(i, "profissão ilegível no registro " + std::to_string(i));
    if (!whole_in(test.score[i], 0, top_score)) return damage(i, "pontuação inválida no registro " + std::to_string(i));
    if (!whole_in(test.ranking[i], 0, kProfessions))
      return damage(i, "classificação inválida no registro " + std::to_string(i));
  }
  return std::nullopt;
}

std::optional<ArchiveDamage> find_archive_damage(const StateArrays& test, std::uintmax_t file_length) {
  if (file_length < kArchiveLength)
    return damage(0, "arquivo incompleto: " + std::to_string(file_length) + " bytes, um teste arquivado tem " +
                         std::to_string(kArchiveLength));
  return find_test_damage(test, TestFile::archive);
}

}  // namespace voctest::scoring
