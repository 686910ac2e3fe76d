#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "form/form_answers.h"
#include "form/form_pages.h"
#include "form/form_steps.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::form;

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

FormAnswers answered(char analysis) {
  FormAnswers a;
  a.information_read = true;
  a.study.fill('S');
  a.sex = 'F';
  a.analysis = analysis;
  a.aptitude.fill(analysis == 'R' ? '5' : '7');
  a.aptitude[142] = '2';
  return a;
}

}  // namespace

TEST(FormSteps, EveryPageInTheTerminalsOrderWithItsProgressAndField) {
  struct Case {
    int position;
    StepKind kind;
    int number;
    std::optional<int> progress;
    std::string field;
  };
  const Case cases[] = {
      {0, StepKind::information, 0, std::nullopt, ""},      {1, StepKind::study, 1, 1, "estudo-1"},
      {30, StepKind::study, 30, 30, "estudo-30"},           {31, StepKind::sex, 0, std::nullopt, "sexo"},
      {32, StepKind::analysis, 0, std::nullopt, "analise"}, {33, StepKind::aptitude, 1, 31, "q-1"},
      {175, StepKind::aptitude, 143, 173, "q-143"},         {212, StepKind::aptitude, 180, 210, "q-180"},
      {213, StepKind::review, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const Step step = step_at(c.position);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.number, c.number);
    EXPECT_EQ(question_number(step), c.progress);
    EXPECT_EQ(field_name(step), c.field);
    EXPECT_EQ(position_of(step), c.position);
  }
  EXPECT_EQ(kFormSteps, 214);
}

TEST(FormSteps, TheQuestionsKeepTheTerminalsTexts) {
  EXPECT_EQ(question_legend({StepKind::study, 2}), "02-Possui condições Financeiras ou Familiar para estudar?");
  EXPECT_EQ(question_legend({StepKind::study, 7}),
            "07-Se tiver chance de  realizar  uma Viagem longa, pararia os estudos?");
  EXPECT_EQ(question_legend({StepKind::aptitude, 1}), "1-Gosta de Matemáticas?");
  EXPECT_EQ(question_legend({StepKind::aptitude, 143}), "143-Até agora qual Grau possui de estudo (1/2/3)?");
}

TEST(FormSteps, EachQuestionOffersTheKeysTheTerminalTakes) {
  const auto values = [](Step step, Analysis a) {
    std::string v;
    for (const Choice& c : question_choices(step, a)) v += c.value;
    return v;
  };
  EXPECT_EQ(values({StepKind::study, 4}, Analysis::detailed), "SN");
  EXPECT_EQ(values({StepKind::sex, 0}, Analysis::detailed), "MF");
  EXPECT_EQ(values({StepKind::analysis, 0}, Analysis::detailed), "DR");
  EXPECT_EQ(values({StepKind::aptitude, 5}, Analysis::detailed), "9876543210");
  EXPECT_EQ(values({StepKind::aptitude, 5}, Analysis::rapid), "SN5");
  EXPECT_EQ(values({StepKind::aptitude, 143}, Analysis::detailed), "123");
  EXPECT_EQ(values({StepKind::aptitude, 143}, Analysis::rapid), "123");
  const auto detailed = question_choices({StepKind::aptitude, 5}, Analysis::detailed);
  EXPECT_EQ(detailed.front().label, "9: Muito, Demais, Excelente/Ótimo, Especialista, Sou o Melhor");
  EXPECT_EQ(detailed.back().label, "0: Nunca, Impossível, Nem pensar, Péssimo/Esqueça, Nem Quero");
}

TEST(FormSteps, TheInformationTextReadsAsParagraphsWithoutTheBox) {
  const auto paragraphs = information_paragraphs();
  ASSERT_GE(paragraphs.size(), 3u);
  EXPECT_THAT(paragraphs.front(), ::testing::StartsWith("Este teste consiste em fornecer as chances de sucesso "
                                                        "possiveis de serem obtidas"));
  std::string all;
  for (const auto& p : paragraphs) all += p + "\n";
  EXPECT_THAT(all, HasSubstr("desistir deste curso."));
  EXPECT_THAT(all, HasSubstr("Dependendo da idade"));
  EXPECT_THAT(all, Not(HasSubstr("│")));
  EXPECT_EQ(paragraphs.back(), "--------PRINCIPIO BASICO: <Ninguém nasce para uma única profissão>--------");
}

TEST(FormAnswers, OnlyAnAnswerThePageOffersIsTaken) {
  struct Case {
    Step step;
    char analysis;
    std::string value;
    bool taken;
  };
  const Case cases[] = {
      {{StepKind::study, 1}, 0, "S", true},         {{StepKind::study, 1}, 0, "X", false},
      {{StepKind::study, 1}, 0, "SN", false},       {{StepKind::study, 1}, 0, "", false},
      {{StepKind::sex, 0}, 0, "F", true},           {{StepKind::sex, 0}, 0, "X", false},
      {{StepKind::aptitude, 9}, 'D', "0", true},    {{StepKind::aptitude, 9}, 'D', "S", false},
      {{StepKind::aptitude, 9}, 'R', "5", true},    {{StepKind::aptitude, 9}, 'R', "7", false},
      {{StepKind::aptitude, 143}, 'D', "2", true},  {{StepKind::aptitude, 143}, 'D', "4", false},
      {{StepKind::aptitude, 143}, 'R', "S", false}, {{StepKind::review, 0}, 'D', "S", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(field_name(c.step) + " " + c.value);
    FormAnswers a;
    a.analysis = c.analysis;
    EXPECT_EQ(record_answer(a, c.step, c.value), c.taken);
    EXPECT_EQ(answer_at(a, c.step).has_value(), c.taken);
  }
}

TEST(FormAnswers, AnotherAnalysisKeepsWhatMeansTheSameAndOpensTheRest) {
  FormAnswers a = answered('D');
  a.aptitude[0] = '9';
  a.aptitude[1] = '0';
  a.aptitude[2] = '5';
  ASSERT_TRUE(record_answer(a, {StepKind::analysis, 0}, "R"));
  EXPECT_EQ(a.aptitude[0], 'S');
  EXPECT_EQ(a.aptitude[1], 'N');
  EXPECT_EQ(a.aptitude[2], '5');
  EXPECT_EQ(a.aptitude[3], 0);  // a 7 has no place in the rapid scale
  EXPECT_EQ(a.aptitude[142], '2');
  EXPECT_EQ(step_at(resume_position(a)), (Step{StepKind::aptitude, 4}));
  ASSERT_TRUE(record_answer(a, {StepKind::analysis, 0}, "D"));
  EXPECT_EQ(a.aptitude[0], '9');
}

TEST(FormAnswers, TheStudentResumesAtTheFirstOpenPageAndReviewsAtTheEnd) {
  FormAnswers a;
  EXPECT_EQ(resume_position(a), 0);
  a.information_read = true;
  EXPECT_EQ(resume_position(a), 1);
  a = answered('D');
  a.aptitude[99] = 0;
  EXPECT_EQ(step_at(resume_position(a)), (Step{StepKind::aptitude, 100}));
  EXPECT_FALSE(all_answered(a));
  a.aptitude[99] = '3';
  EXPECT_TRUE(all_answered(a));
  EXPECT_EQ(step_at(resume_position(a)).kind, StepKind::review);
}

TEST(FormAnswers, TheAnswersAreTheKeysTheRingWouldHaveBeenGiven) {
  FormAnswers a = answered('R');
  a.study[3] = 'N';
  a.aptitude[0] = 'S';
  a.aptitude[1] = 'N';
  const AnswerKeys keys = answer_keys(a);
  EXPECT_TRUE(keys.study[0]);
  EXPECT_FALSE(keys.study[3]);
  EXPECT_EQ(keys.sex, "F");
  EXPECT_EQ(keys.analysis, Analysis::rapid);
  EXPECT_EQ(keys.answers[1], "S");
  EXPECT_EQ(keys.answers[2], "N");
  EXPECT_EQ(keys.answers[3], "5");
  EXPECT_EQ(keys.answers[143], "2");
  const auto given = answers_from_keys(keys);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->ratings[1], 9);
  EXPECT_EQ(given->ratings[143], 2);  // the school level is also the question's rating
}

TEST(FormAnswers, AnArchiveOnlyOfAWholeTest) {
  for (char analysis : {'D', 'R'}) {
    SCOPED_TRACE(analysis);
    FormAnswers a = answered(analysis);
    const auto archive = form_archive(a);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->size(), 215u * 126u);
    a.aptitude[179] = 0;
    EXPECT_FALSE(form_archive(a));
  }
}

TEST(FormAnswers, TheKeptAnswersReadBackAndADamagedFileIsRefused) {
  for (char analysis : {'D', 'R'}) {
    FormAnswers a = answered(analysis);
    a.aptitude[10] = 0;
    EXPECT_EQ(answers_from_json(answers_json(a)), a);
  }
  EXPECT_EQ(answers_from_json(answers_json(FormAnswers{})), FormAnswers{});
  std::string wrong_scale = answers_json(answered('R'));
  wrong_scale.replace(wrong_scale.find("\"respostas\":\"5") + 13, 1, "7");
  EXPECT_FALSE(answers_from_json(wrong_scale));
  EXPECT_FALSE(answers_from_json("{\"estudo\":\"SS\"}"));
  EXPECT_FALSE(answers_from_json("not json"));
}

TEST(FormAnswers, TheFileIsTheOwnersAloneAndNamedWithoutTheStudentsText) {
  const auto dir = std::filesystem::temp_directory_path() / ("form-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = answers_file(dir, "../ana");
  EXPECT_EQ(file.parent_path(), dir / "formulario");
  EXPECT_EQ(file.filename(), "2e2e2f616e61.json");
  const FormAnswers a = answered('D');
  save_answers(file, a);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  bool damaged = true;
  EXPECT_EQ(load_answers(file, &damaged), a);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(load_answers(dir / "none.json", &damaged), FormAnswers{});
  EXPECT_FALSE(damaged);
  std::filesystem::remove_all(dir);
}

namespace {

// The form that posts the page's answer.
std::string answer_form_of(const std::string& html) {
  const std::size_t from = html.find("<form method=\"post\" action=\"/acessivel\">");
  if (from == std::string::npos) return "";
  return html.substr(from, html.find("</form>", from) - from);
}

}  // namespace

TEST(FormPages, AQuestionIsAFieldsetOfLabelledRadiosWithOneSubmit) {
  FormAnswers a = answered('D');
  a.aptitude[4] = '6';
  const std::string html = form_page(a, position_of({StepKind::aptitude, 5}));
  EXPECT_THAT(html, HasSubstr("<html lang=\"pt-BR\">"));
  EXPECT_THAT(html, HasSubstr("<p id=\"progresso\" role=\"status\">pergunta 35 de 210</p>"));
  EXPECT_EQ(count(html, "<fieldset"), 1);
  EXPECT_THAT(html, HasSubstr("<legend>5-Detesta Matemática e Biologia/vai melhor em outras materias ?</legend>"));
  EXPECT_EQ(count(html, "type=\"radio\""), 10);
  EXPECT_EQ(count(html, "name=\"q-5\""), 10);
  EXPECT_THAT(html, HasSubstr("<input type=\"radio\" id=\"q-5-6\" name=\"q-5\" value=\"6\" checked autofocus>"
                              "<label for=\"q-5-6\">6: Medio, Aceitável, Poucos Problemas, Resolvo, Pouca Demora"
                              "</label>"));
  // One submit in the answer's form; the page's other form calls the counsellor.
  const std::string answer_form = answer_form_of(html);
  EXPECT_EQ(count(answer_form, "<button"), 1);
  EXPECT_EQ(count(answer_form, "type=\"submit\""), 1);
  EXPECT_THAT(html, HasSubstr("<form method=\"post\" action=\"/chamar\" class=\"chamar\">"));
  EXPECT_EQ(count(html, "<button"), 2);
  EXPECT_THAT(html, HasSubstr("<input type=\"hidden\" name=\"passo\" value=\"37\">"));
  EXPECT_THAT(html, HasSubstr("href=\"/acessivel?passo=36\""));
}

TEST(FormPages, EachKindOfPageHasItsMarkup) {
  const FormAnswers a = answered('R');
  EXPECT_THAT(form_page(a, 0), HasSubstr("possiveis de serem obtidas"));
  EXPECT_THAT(form_page(a, 1), HasSubstr("name=\"estudo-1\" value=\"S\""));
  EXPECT_THAT(form_page(a, 31), HasSubstr("<label for=\"sexo-F\">F: Fem</label>"));
  EXPECT_THAT(form_page(a, 32), HasSubstr("<label for=\"analise-R\">R: Rapida</label>"));
  const std::string rapid = form_page(a, position_of({StepKind::aptitude, 2}));
  EXPECT_EQ(count(rapid, "type=\"radio\""), 3);
  EXPECT_THAT(rapid, HasSubstr("<label for=\"q-2-N\">N: Nao</label>"));
  const std::string school = form_page(a, position_of({StepKind::aptitude, 143}));
  EXPECT_EQ(count(school, "type=\"radio\""), 3);
  EXPECT_THAT(school, HasSubstr("value=\"2\" checked"));
  const std::string review = form_page(a, kFormSteps - 1);
  EXPECT_EQ(count(review, "Corrigir"), 212);
  EXPECT_EQ(count(answer_form_of(review), "<button"), 1);
  EXPECT_THAT(form_page(a, 5, "Escolha uma resposta."), HasSubstr("<p id=\"erro\" role=\"alert\">"));
}

TEST(FormPages, TheSubmissionNamesItsPageAndAnswer) {
  struct Case {
    std::string body;
    std::optional<int> position;
    std::string value;
  };
  const Case cases[] = {
      {"passo=37&q-5=6", 37, "6"},          {"passo=1&estudo-1=S", 1, "S"},    {"passo=0", 0, ""},
      {"q-5=6&passo=213", 213, "6"},        {"passo=%33%37&q-5=%36", 37, "6"}, {"passo=214&q-5=6", std::nullopt, ""},
      {"passo=-1", std::nullopt, ""},       {"passo=3x", std::nullopt, ""},    {"q-5=6", std::nullopt, ""},
      {"passo=3&q-1=%4", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto s = parse_submission(c.body);
    ASSERT_EQ(s.has_value(), c.position.has_value());
    if (s) {
      EXPECT_EQ(s->position, *c.position);
      EXPECT_EQ(s->value, c.value);
    }
  }
}
