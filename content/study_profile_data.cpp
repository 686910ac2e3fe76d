/*
 * Defines the thirty yes/no questions of the first phase, in asking order: element k holds
 * question k + 1, whose number is also written in its text. A row gives the wording, where its
 * lines stand around the window base, which way a yes counts, and the weight. Including the header
 * matters here, since its extern declaration gives this const table external linkage.
 */
#include "content/study_profile_data.h"

namespace voctest::content {

namespace {
// Short names that keep the table readable. Question 02 puts its first line on the row above R at
// C + 3 and its second on R at C + 9; question 22 has one line, on R itself.
constexpr LineRow above = LineRow::above, base = LineRow::base, below = LineRow::below;
// S marks a question where yes speaks for studying, such as 01, and N one where it speaks against,
// such as 09. The S rows weigh 82 together and the N rows 94, which gives the 176 noted below; a
// changed weight changes that total.
constexpr SpeaksForStudy S = SpeaksForStudy::yes, N = SpeaksForStudy::no;
}  // namespace

// The weights add up to 176.
const std::array<StudyQuestion, kStudyQuestions> kStudyQuestionTable = {{
    {"01-Gosta de Estudar?", below, 10, "", 0, S, 10},
    {"02-Possui condições Financeiras ou", above, 3, "Familiar para estudar?", 9, S, 5},
    {"03-Pretende fazer ou fez", above, 5, "Faculdade?", 12, S, 8},
    {"04-Prefere mais a Prática que", above, 5, "a Teoria?", 14, N, 3},
    {"05-Prefere mais ganhar Dinheiro", above, 5, "<JÁ> que Estudar?", 11, N, 4},
    {"06-Largaria os estudos por um", above, 7, "grande Amor?", 13, N, 7},
    {"07-Se tiver chance de  realizar  uma", above, 2, "Viagem longa, pararia os estudos?", 5, N, 4},
    {"08-Se tiver chance de ganhar um Razoavel", above, 0, "Salário <JÁ>, largaria os estudos?", 4, N, 5},
    {"09-Se sentir muita  Dificuldade  de", above, 2, "acompanhar um curso, o largaria?", 5, N, 9},
    {"10-Voce faria um curso que seus Pais", above, 2, "Mandassem fazer?", 11, S, 3},
    {"11-Voce se orienta pelos Amigos para", above, 2, "escolher seu Curso?", 9, N, 4},
    {"12-Voce admira as pessoas que se  deram", above, 0, "bem com sua Profissao Universitária?", 3, S, 6},
    {"13-Voce admira pessoas que fizeram sua", above, 1, "vida do Nada e sem Instrução?", 7, N, 3},
    {"14-Voce vai querer que seu filho tenha", above, 1, "Diploma Universitário?", 8, S, 7},
    {"15-Voce e cobrado pela Familia nos", above, 3, "estudos?", 16, S, 10},
    {"16-Seus irmãos tem Formação", above, 7, "Universitária?", 13, S, 2},
    {"17-Algum dos seus pais tem Formação", above, 3, "Universitária?", 13, S, 4},
    {"18-Voce trocaria uma Prova  por  uma", above, 2, "Festa muito esperada nessa noite?", 5, N, 8},
    {"19-Alguma vez Largou os estudos por", above, 2, "Problemas Pessoais?", 11, N, 4},
    {"20-Ja foi chamado(a) alguma vez de", above, 3, "Muito Inteligente?", 10, S, 10},
    {"21-Ja foi chamado(a) alguma vez de", above, 3, "Preguiçoso(a)?", 13, N, 9},
    {"22-Costuma tirar Notas Boas na escola?", base, 1, "", 0, S, 7},
    {"23-Ja Repetiu na escola?", base, 7, "", 0, N, 5},
    {"24-Ja ficou de Recuperação?", base, 6, "", 0, N, 3},
    {"25-Tem dificuldades de Passar de Ano?", base, 1, "", 0, N, 8},
    {"26-Costuma passar de ano com certa", above, 3, "Facilidade?", 13, S, 8},
    {"27-Tem condições Financeiras de", above, 4, "estudar em outra cidade?", 8, S, 2},
    {"28-Falta de Dinheiro ja atrapalhou", above, 3, "seus estudos?", 14, N, 5},
    {"29-Ja foi chamado de Bagunceiro(a)", above, 3, "na escola?", 14, N, 4},
    {"30-Se pudesse se Formar em Um Ano numa", above, 1, "faculdade Supletivo, o faria?", 5, N, 9},
}};

}  // namespace voctest::content
