#include "questionnaire/information_screen.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/rating_prompt.h"

namespace {

const std::array<std::string_view, 16> kFirstPage = {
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
const std::array<std::string_view, 9> kSecondPageHead = {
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
const std::array<std::string_view, 10> kSecondPageTail = {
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
constexpr std::string_view kLastLine = "│perguntas repetidas: são propositais. Não estão ai a toa.";
constexpr std::string_view kPrinciple = "--------PRINCIPIO BASICO: <Ninguém nasce para uma única profissão>--------";

// Drawings of the label per step of its colour cycle.
constexpr int kLabelCycle = 5000;

struct InformationTexts {
  std::string title, vertical, top, bottom, principle, last_line;
  std::vector<std::string> first_page, second_page_head, second_page_tail;
};

template <size_t N>
std::vector<std::string> coded(const std::array<std::string_view, N>& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) out.push_back(cp850(line));
  return out;
}

const InformationTexts& texts() {
  static const InformationTexts t = [] {
    InformationTexts x;
    x.title = cp850("TESTE VOCACIONAL- TARVELIN-1.1 - INFORMAÇOES");
    x.vertical = cp850("│");
    x.top = cp850("┌") + Console::repeat_char(74, '\xC4') + cp850("┐");
    x.bottom = cp850("└") + Console::repeat_char(74, '\xC4') + cp850("┘");
    x.principle = cp850(kPrinciple);
    x.last_line = cp850(kLastLine);
    x.first_page = coded(kFirstPage);
    x.second_page_head = coded(kSecondPageHead);
    x.second_page_tail = coded(kSecondPageTail);
    return x;
  }();
  return t;
}

void print_framed_lines(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    console.tab_to(4);
    console.print_line(line);
  }
}

void print_empty_framed_row(Console& console) {
  console.tab_to(4);
  console.print_text(texts().vertical);
  console.tab_to(79);
  console.print_line(texts().vertical);
}

void draw_first_page(Console& console, const QuestionnaireState& state) {
  const InformationTexts& t = texts();
  console.set_colour(kBlue, kWhite);
  console.clear_screen();
  console.set_colour(kLightGreen, kRed);
  console.tab_to(23);
  console.print_text(t.title);
  console.tab_to(80);
  console.print_line(" ");
  console.set_colour(kBlack, kWhite);
  sound_click(console, state, 30);
  console.tab_to(64);
  console.print_line("(Enter: Continua)");
  console.print_line();
  console.set_colour(kBlue);
  console.tab_to(4);
  console.print_line(t.top);
  print_empty_framed_row(console);
  console.tab_to(4);
  console.print_text(t.vertical);
  console.set_colour(kLightCyan, kGreen);
  console.print_text(t.principle);
  console.set_colour(kBlue, kWhite);
  console.print_line(t.vertical);
  print_empty_framed_row(console);
  print_framed_lines(console, t.first_page);
}

// Printed on row 24, each line moves the page up by one.
void draw_second_page(Console& console) {
  const InformationTexts& t = texts();
  print_framed_lines(console, t.second_page_head);
  print_empty_framed_row(console);
  print_framed_lines(console, t.second_page_tail);
  console.tab_to(4);
  console.print_text(t.last_line);
  console.tab_to(79);
  console.print_line(t.vertical);
  // Without a line break: one would scroll the foot off row 24.
  console.move_cursor(24, 4);
  console.print_text(t.bottom);
}

// One drawing per keyboard poll, alternating yellow with the cycle colour,
// which moves on after every 5000 drawings.
void flicker_label(Console& console) {
  int colour = kBlack, next_colour = kBlack, drawings = 0;
  for (;;) {
    console.set_colour(colour);
    console.move_cursor(24, 60);
    console.print_text("( Lorvanes )");
    colour = next_colour;
    ++drawings;
    if (drawings % 2 == 0) colour = kYellow;
    if (drawings > kLabelCycle) {
      drawings = 1;
      ++next_colour;
    }
    if (next_colour > kBrightWhite) next_colour = kGrey;
    if (!console.read_key().empty()) return;
  }
}

}  // namespace

void show_information(Console& console, const QuestionnaireState& state) {
  draw_first_page(console, state);
  const std::string key = console.wait_for_key();
  sound_click(console, state);
  if (key == kEsc) return;
  draw_second_page(console);
  flicker_label(console);
}
