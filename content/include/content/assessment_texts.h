#pragma once

#include <array>
#include <string_view>

namespace voctest::content {

// Five lines for each study grade, indexed by the grade 0-9 (UTF-8).
using AssessmentText = std::array<std::string_view, 5>;

inline constexpr std::array<AssessmentText, 10> kAssessmentTexts{{
    {"Aluno Péssimo.  Muito  desinteres-", "sado. Não quer estudar.  Com sorte", "terminará o 2 grau.  NÃo entra até",
     "numa Faculdade fraca. Chances mui-", "to alta de não terminar o colégio."},
    {"Aluno fraquissimo.  Muito dificil", "que termine colegio/faculd. Muito", "dificil que entre em  alguma  fa-",
     "dade particular.  Chance altissi-", "ma de repetência e desistência"},
    {"Aluno muito fraco com pouca chan-", "ce de terminar faculdade. Com al-", "guma sorte entra  numa  faculdade",
     "particular  (curso fraquissimo) .", "Chance de muita repetência"},
    {"Aluno Fraco.  Vai sofrer muito pa-", "ra terminar a faculdade. Nem entra", "em Universidade Pública.  Entra em",
     "cursos muito fracos-particulares. ", "Chance de repetência"},
    {"Aluno Fraco. Terá alguma dificul-", "dade de terminar o curso. Não tem", "chance de passar na  Universidade",
     "Pública.  Bom para cursos  fracos", "particulares (de pouca procura)"},
    {"Aluno Fraco c/Muito Risco de  não", "terminar a Faculdade. Nao passara", "em  Universidades Publica (raro).",
     "Bom para cursos regulares de Uni-", "versidades Particulares."},
    {"Aluno Regular c/pequeno risco  de", "não terminar a faculdade. Dificil", "de entrar em Universidade Pública",
     "Bom para cursos razoaveis de Uni-", "versidades Particulares"},
    {"Aluno Razoavel. Pouca  chance  de", "entrar/passar  numa  Universidade", "Pública (apenas em curso de pouca",
     "procura)  Bom para quase todos os", "cursos de Universid. Particulares"},
    {"   Aluno Bom / Boa chance de", "   entrar/passar  numa  Uni-", "   versidade Pública  e  num",
     "   bom curso. Terminará fa-", "   cilmente o curso"},
    {"Aluno Muito Bom/ Exepcional/Chance", "muito grande de entrar/passar numa", "Universidade Pública de 1a linha e",
     "se formara facilmente em  qualquer", "curso que desejar"},
}};

// In the school's lab, where the counsellor keeps the assessment, the
// student is told so in its place.
inline constexpr AssessmentText kAssessmentWithheld{"Os comentários sobre o estudo",
                                                    "ficam com o professor orientador.", "Converse com ele sobre o seu",
                                                    "resultado.", ""};

// The text for a study grade; only a whole grade 0-9 has one.
inline const AssessmentText* assessment_text(float study_grade) {
  for (int grade = 9; grade >= 0; --grade) {
    if (study_grade == static_cast<float>(grade)) return &kAssessmentTexts[static_cast<std::size_t>(grade)];
  }
  return nullptr;
}

}  // namespace voctest::content
