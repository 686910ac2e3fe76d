#include "reports/readability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voctest::reports;

namespace {

TEST(Syllables, OfAWordList) {
  struct Case {
    std::string word;
    int syllables;
  };
  const std::vector<Case> cases = {
      {"casa", 2},     {"sim", 1},        {"hoje", 2},         {"escola", 3},     {"estudar", 3},  {"pai", 1},
      {"oito", 2},     {"muito", 2},      {"cuidar", 2},       {"Europa", 3},     {"mãe", 1},      {"pão", 1},
      {"não", 1},      {"põe", 1},        {"coração", 3},      {"profissões", 3}, {"educação", 4}, {"orientação", 5},
      {"saúde", 3},    {"país", 2},       {"pais", 1},         {"rainha", 3},     {"juiz", 2},     {"ruim", 2},
      {"cair", 2},     {"ainda", 3},      {"construir", 3},    {"que", 1},        {"aqui", 2},     {"quando", 2},
      {"água", 2},     {"seguinte", 3},   {"linguagem", 3},    {"ideia", 3},      {"saia", 2},     {"família", 4},
      {"história", 4}, {"psicologia", 5}, {"Inteligência", 6}, {"pessoas", 3},    {"poeta", 3},    {"voo", 2},
      {"caem", 2},     {"também", 2},     {"Ótimo", 3},        {"É", 1},          {"e", 1},        {"CORAÇÃO", 3},
      {"r", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(syllables(c.word), c.syllables) << c.word;
}

TEST(Prose, CountsSentencesWordsAndSyllables) {
  struct Case {
    std::string text;
    int sentences, words, syllables;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 0},
      {"A casa é azul.", 1, 4, 6},
      {"Sim! Não? Talvez…", 3, 3, 4},
      {"Um título sem ponto", 1, 4, 7},
      {"Vamos dá-lo hoje. O guarda-chuva, também.", 2, 6, 13},
      {"Dia 5, às oito: uma conversa.", 1, 5, 10},  // digits are no words
  };
  for (const Case& c : cases) {
    const ProseCounts n = prose_counts(c.text);
    EXPECT_EQ(n.sentences, c.sentences) << c.text;
    EXPECT_EQ(n.words, c.words) << c.text;
    EXPECT_EQ(n.syllables, c.syllables) << c.text;
  }
}

TEST(ReadingEase, ByThePortugueseFormula) {
  // 2 sentences, 10 words, 20 syllables: 248.835 - 1.015 * 5 - 84.6 * 2.
  const ProseCounts counts{2, 10, 20};
  EXPECT_DOUBLE_EQ(reading_ease(counts), 248.835 - 5.075 - 169.2);
  EXPECT_DOUBLE_EQ(reading_ease(ProseCounts{}), 0);
  EXPECT_GT(reading_ease("O menino foi à escola. Ele gosta de ler."), 75);
  EXPECT_LT(reading_ease("A operacionalização das responsabilidades institucionais pressupõe a compatibilização "
                         "interdisciplinar das metodologias avaliativas contemporâneas."),
            25);
}

}  // namespace
