/*
 * Keeps the wording of the questionnaire as compile-time constants, so that the forms that show it
 * share one copy. The answer scale runs downwards: the words for answer v are in row 9 - v, so
 * answer 7 is row 2, "Suficiente". The information text is one continuous passage cut into two
 * pages, the second of them in three pieces, and its rows already carry the box borders. All of it
 * is UTF-8, where accented letters and border characters take several bytes, so size() is not the
 * width on screen.
 */
#pragma once

#include <array>
#include <string_view>

namespace voctest::content {

// The texts the questionnaire asks its questions with, UTF-8, besides the
// questions themselves (aptitude_data.h, study_profile_data.h): the
// prompts, the answer scale and the information text. The terminal and the
// accessible form both show them.

// The answer scale of the 180 questions, level 9 first, in its five
// columns.
inline constexpr std::array<std::array<std::string_view, 5>, 10> kAnswerScaleWords = {{
    {"Muito", "Demais", "Excelente/Ótimo", "Especialista", "Sou o Melhor"},
    {"Sempre", "Muito Bom", "Melhor/Fácil", "Me Elogiam", "Me Dedico"},
    {"Suficiente", "Adequado/Bom", "Frequentemente", "Me Saio bem", "Possível"},
    {"Medio", "Aceitável", "Poucos Problemas", "Resolvo", "Pouca Demora"},
    {"Regular", "Sofrível", "Com algum esforço", "Alguns Problemas", "Dá Trabalho"},
    {"As Vezes", "Vez em quando", "Com Muito esforço", "Vários Problemas", "Vou Cansar"},
    {"Pouco", "Difícil", "Falta Algo", "Muitos Problemas", "Dificuldades"},
    {"Mal", "Muito Difícil", "Sem Vontade", "Sem Animo", "Não vai sair"},
    {"Não", "Inaceitável", "Inconveniente", "Não tenho Vontade", "Não Resolvo"},
    {"Nunca", "Impossível", "Nem pensar", "Péssimo/Esqueça", "Nem Quero"},
}};
// The range in the heading, 0 to 9, matches the ten rows of the scale; changing one means changing
// the other.
inline constexpr std::string_view kAnswerScaleHeading =
    "Qual o Conjunto de Itens Abaixo Representa Melhor Sua Resposta: (0 a 9)";
// The rapid analysis's panel, and the study-profile questions' prompt.
inline constexpr std::string_view kRapidPrompt = " S: Sim    N: Nao ";
// S and N are the keys offered here; the spacing inside the brackets is part of the text.
inline constexpr std::string_view kYesNoPrompt = "(S: Sim     N: Não)";
// The trailing blanks belong to the prompt, so trimming it changes what is shown.
inline constexpr std::string_view kSexPrompt = "Sexo:      M: Masc        F: Fem   ";
// D offers the detailed analysis and R the rapid one, whose panel text is kRapidPrompt.
inline constexpr std::string_view kAnalysisPrompt = "Deseja Teste com ANALISE:      D: Detalhada        R: Rapida   ";
// Ends in a blank, as the second heading does, so text put right after it stays separated.
inline constexpr std::string_view kFirstPhaseHeading = "PRIMEIRA FASE ";
inline constexpr std::string_view kSecondPhaseHeading = "SEGUNDA FASE ";

// The information screen's title and text, line by line as its box shows
// it.
inline constexpr std::string_view kInformationTitle = "TESTE VOCACIONAL- TARVELIN-1.1 - INFORMAÇOES";
// The last row breaks off in the middle of a word, "CAPA-", which the first row of the second page
// completes with "CIDADE"; the two pages must therefore follow one another without anything being
// reworded at the join.
inline constexpr std::array<std::string_view, 16> kInformationFirstPage = {
    "│    Este teste consiste em fornecer as chances de sucesso possiveis de se-│",
    "│rem obtidas através das respostas fornecidas pelo  interessado.  Como  não│",
    "│existe 100% de acerto absoluto nem por parte de um pesquisador e  nem  por│",
    "│parte de um interessado,  fornecemos um certo porcentual de sucesso para a│",
    "│escolha dos melhores cursos para o perfil do  interessado. Logicamente que│",
    "│com o passar do tempo, o mesmo poderá mudar de ideia e desistir deste cur-│",
    "│so.  Uma pessoa com 18 anos poderá se interessar por um determinado curso.│",
    "│Já aos 25 anos poderá tranquilamente se arrepender e escolher um outro to-│",
    "│talmente diferente do anterior.  A escolha do curso poderá ser uma questão│",
    "│de momento. Pelo menos para uma pessoa que está em dúvida no que quer. Tu-│",
    "│do isso dependerá das respostas dadas e para isso, deverá ser o mais fran-│",
    "│co possivel nas suas respostas. Uma resposta duvidosa poderá alterar muito│",
    "│seu perfil e aparecerá profissões as vezes estranhas ao seu desejo.  Sao 2│",
    "│fases de questões:  na Fase 1 sao 30 questões e na Fase 2 sao 180.  Depen-│",
    "│dendo da idade do seu computador o processamento poderá ser muito demorado│",
    "│(são mais de 18 milhões de cálculos). Existe  opção de se escolher a CAPA-│",
};
// Follows the first page directly. These nine rows close with the end of a paragraph, and the tail
// opens a new, indented one.
inline constexpr std::array<std::string_view, 9> kInformationSecondPageHead = {
    "│CIDADE DE ESTUDO ou o DESEJO DE ESTUDO que nem sempre serão os mesmos  por│",
    "│depender dos esforços.  E por isso se recomenda a maior honestidade possi-│",
    "│vel nas respostas,  do contrário,  estará fazendo teste para um outro  que│",
    "│não seja voce.  Das respostas apresentadas, aparecerão apenas as mais pro-│",
    "│váveis.  Este programa contêm mais de 200 profissões catalogadas, incluin-│",
    "│do de nivel Universitário,  Têcnico, Operacional e Geral.  É claro que  no│",
    "│mercado existem mais de 1000 profissões mas seria  impossivel incluir-las,│",
    "│pois não vem ao caso apresentar entre muitas  profissões,  Pos-Graduações,│",
    "│Especializações ou trabalhos pouco conhecidos, raros e ou pouco desejados.│",
};
// The last of these rows ends with "muitas" and its sentence goes on in kInformationLastLine, so
// that line has to come right after them.
inline constexpr std::array<std::string_view, 10> kInformationSecondPageTail = {
    "│    Lembresse que este é um sistema frio e nunca irá substituir um especi-│",
    "│alista. Consideramos que somente seriam viáveis itens com porcentagem aci-│",
    "│ma de pelo menos 50% de sucesso. Caso na profissão desejada conste um  va-│",
    "│lor menor que este, provavelmente foram incluidas respostas ( em alguns i-│",
    "│tens) degradativas que depreciaram a referida opção (se é que já a se  ti-│",
    "│nha em mente).  Neste caso se deverá refletir do porquê se dirigiu a  res-│",
    "│postas pouco positivas para a opção desejada e redefinir o seu  verdadeiro│ ",
    "│desejo (admitimos que caso o interessado já possua um desejo, estará veri-│",
    "│ficando apenas a possibilidade de mudar de opção).   Mesmo assim não deixe│",
    "│de pensar sobre as opções inclusas no porcentual.   Não ligue se há muitas│",
};
// Kept apart from the tail because it has a left border but no right one, unlike the rows before
// it.
inline constexpr std::string_view kInformationLastLine = "│perguntas repetidas: são propositais. Não estão ai a toa.";
// The dashes on both sides are part of the string and frame the motto as a closing rule.
inline constexpr std::string_view kInformationPrinciple =
    "--------PRINCIPIO BASICO: <Ninguém nasce para uma única profissão>--------";

}  // namespace voctest::content
