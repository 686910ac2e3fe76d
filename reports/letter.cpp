#include "reports/letter.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

#include "content/catalogue.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "school/settings.h"

namespace voctest::reports {

using namespace school;

using namespace content;

namespace {

// The places the letter speaks of.
constexpr int kLetterPlaces = 5;
// A text from the settings longer than this would not leave the letter one page.
constexpr std::size_t kMostSetting = 300;
// The level whose professions ask the primary school alone, and past it those
// that ask no course of their own.
constexpr int kPrimaryLevel = 3;

// What the level of a profession asks, as a family says it.
std::string level_words(int level) {
  switch (level) {
    case 1:
      return "pede curso superior";
    case 2:
      return "pede ensino médio ou curso técnico";
    case 3:
      return "pede ensino fundamental";
    default:
      return "não pede um curso próprio";
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += k + 1 == parts.size() ? " e " : ", ";
    out += parts[k];
  }
  return out;
}

std::string student_name(const ArchiveReport& r) {
  return visible_text(r.in_roster && !r.full_name.empty() ? r.full_name : r.name);
}

// How the letter speaks of the student without naming them again.
struct Pronouns {
  std::string who;    // "ela"
  std::string whose;  // "dela"
};
Pronouns pronouns(int sex) {
  if (sex == 1) return {"ele", "dele"};
  if (sex == 2) return {"ela", "dela"};
  return {"o estudante", "do estudante"};
}

std::string named(const RankedProfession& p) {
  return visible_text(profession_name(p)) + " (" + level_words(p.level) + ")";
}

// The first places as groups: the places one or two answers could reorder
// go together.
std::vector<std::string> profession_groups(const ArchiveReport& r, bool& grouped) {
  std::vector<std::string> lines;
  const std::vector<std::pair<int, int>> close = tied_groups(r);
  const int shown = std::min<int>(kLetterPlaces, static_cast<int>(r.ranked.size()));
  for (int rank = 1; rank <= shown;) {
    int last = rank;
    for (const auto& [first, end] : close) {
      if (first <= rank && rank <= end) last = end;
    }
    last = std::min<int>(last, static_cast<int>(r.ranked.size()));
    std::vector<std::string> names;
    for (int k = rank; k <= last; ++k) names.push_back(named(r.ranked[static_cast<std::size_t>(k - 1)]));
    grouped = grouped || names.size() > 1;
    lines.push_back(names.size() > 1 ? "Muito próximas entre si: " + joined(names) + "." : names.front() + ".");
    rank = last + 1;
  }
  return lines;
}

// Whether every profession the letter lists asks no more than the primary
// school: a family could read the list as what it can afford.
bool only_primary_school(const ArchiveReport& r) {
  const int shown = std::min<int>(kLetterPlaces, static_cast<int>(r.ranked.size()));
  return shown > 0 && std::all_of(r.ranked.begin(), r.ranked.begin() + shown,
                                  [](const RankedProfession& p) { return p.level >= kPrimaryLevel; });
}

std::string date_words(std::time_t when) {
  static constexpr std::array<const char*, 12> kMonths{"janeiro",  "fevereiro", "março",    "abril",
                                                       "maio",     "junho",     "julho",    "agosto",
                                                       "setembro", "outubro",   "novembro", "dezembro"};
  std::tm local{};
  localtime_r(&when, &local);
  return std::to_string(local.tm_mday) + " de " + kMonths[static_cast<std::size_t>(local.tm_mon)] + " de " +
         std::to_string(local.tm_year + 1900);
}

std::string setting_text(const std::string& text) {
  std::string shown = visible_text(text);
  if (shown.size() > kMostSetting) shown = shown.substr(0, kMostSetting) + "…";
  return shown;
}

LetterSection section(std::string heading, std::vector<std::string> paragraphs, bool list = false) {
  LetterSection s;
  s.heading = std::move(heading);
  s.paragraphs = std::move(paragraphs);
  s.list = list;
  return s;
}

}  // namespace

LetterSender letter_sender(const std::filesystem::path& class_dir) {
  std::string failure;
  const auto settings = read_settings(class_dir, failure);
  if (!settings) throw std::runtime_error(failure);
  return {settings->school, settings->counsellor};
}

Letter family_letter(const ArchiveReport& r, const LetterSender& from) {
  const std::string name = student_name(r);
  const Pronouns they = pronouns(r.sex);
  Letter letter;
  if (!from.school.empty()) letter.head.push_back(setting_text(from.school));
  letter.head.push_back("Teste feito em " + date_words(r.date));
  letter.title = "O teste vocacional de " + name;
  letter.greeting = "Para " + name + " e a família";
  letter.message = "O teste mostra as profissões que mais combinam com o que " + they.who +
                   " disse gostar e saber fazer: é um ponto de partida para conversar, não uma decisão.";

  LetterSection first = section("As profissões que vieram primeiro", {}, true);
  bool grouped = false;
  if (r.ranked.empty()) {
    first.list = false;
    first.paragraphs.push_back("As respostas não apontaram nenhuma profissão. Vale conversar sobre isso com calma.");
  } else {
    first.paragraphs = profession_groups(r, grouped);
  }
  if (grouped) first.after = "As do mesmo grupo estão tão perto que a ordem entre elas não quer dizer nada.";
  letter.sections.push_back(std::move(first));

  // The study answers describe today's conditions, said where the list could
  // be read as the family's means.
  const std::string conditions =
      "Algumas perguntas falam das condições da família para estudar e da formação dos "
      "pais. Elas contam como a vida está hoje, e isso pode mudar. Elas nunca medem o "
      "valor " +
      they.whose + ".";
  const bool further = only_primary_school(r) && !r.will_first.empty();
  if (further) {
    LetterSection reach = section("Se puder estudar mais, estas ficam ao alcance", {}, true);
    reach.before = "O teste também fez a conta como se os estudos pudessem ir até o fim. Estas vieram primeiro:";
    for (const RankedProfession& p : r.will_first) reach.paragraphs.push_back(named(p) + ".");
    reach.after = conditions;
    letter.sections.push_back(std::move(reach));
  }

  letter.sections.push_back(
      section("O que o teste perguntou",
              {"O teste fez cento e oitenta perguntas sobre o que " + they.who +
               " gosta de fazer, o que faz bem e como se vê. Fez também trinta perguntas de sim ou não sobre os "
               "estudos."}));

  std::vector<std::string> result{"O resultado mostra o que " + they.who +
                                  " disse hoje nas respostas. Não é uma nota, não mede a inteligência e não decide "
                                  "nada."};
  if (!further) result.push_back(conditions);
  result.emplace_back(
      "Os interesses mudam muito antes dos dezoito anos. Fazer o teste de novo daqui a um ano pode dar outra lista, e "
      "isso é normal.");
  letter.sections.push_back(section("O que o resultado é, e o que não é", std::move(result)));

  letter.sections.push_back(section(
      "Três próximos passos",
      {"Conversar em casa sobre as profissões da lista: o que atrai, o que não atrai e por quê.",
       "Conhecer de perto: falar com quem trabalha nessas áreas, visitar uma escola técnica, uma faculdade ou um "
       "curso profissionalizante.",
       "Marcar uma conversa com a orientação da escola para pensar nos estudos dos próximos anos."},
      true));

  const std::string contact = setting_text(from.counsellor);
  LetterSection whom =
      section("Com quem falar",
              {contact.empty() ? std::string("Com a orientação educacional da escola.") : "Com " + contact + "."});
  whom.counsellors_words = !contact.empty();
  letter.sections.push_back(std::move(whom));
  return letter;
}

std::string letter_text(const Letter& letter) {
  std::string out;
  for (const std::string& line : letter.head) out += line + "\n";
  if (!letter.head.empty()) out += "\n";
  out += letter.title + "\n\n" + letter.greeting + "\n\n" + letter.message + "\n";
  for (const LetterSection& s : letter.sections) {
    out += "\n" + s.heading + "\n";
    if (!s.before.empty()) out += s.before + "\n";
    for (const std::string& p : s.paragraphs) out += (s.list ? "- " : "") + p + "\n";
    if (!s.after.empty()) out += s.after + "\n";
  }
  return out;
}

std::string letter_prose(const Letter& letter) {
  std::string out = letter.message + "\n";
  for (const LetterSection& s : letter.sections) {
    if (s.counsellors_words) continue;
    if (!s.before.empty()) out += s.before + "\n";
    if (!s.list) {
      for (const std::string& p : s.paragraphs) out += p + "\n";
    }
    if (!s.after.empty()) out += s.after + "\n";
  }
  return out;
}

namespace {

void draw_letter(PdfWriter& pdf, const Letter& letter) {
  for (const std::string& line : letter.head) pdf.paragraph(line, 9.5, false, 0, 1);
  pdf.skip(6);
  pdf.heading(letter.title, 1, 16, 3);
  pdf.paragraph(letter.greeting, 10.5, false, 0, 6);
  pdf.paragraph(letter.message, 11, true, 0, 8);
  for (const LetterSection& s : letter.sections) {
    pdf.heading(s.heading, 2, 11.5, 3);
    if (!s.before.empty()) pdf.paragraph(s.before, 10, false, 0, 3);
    if (s.list) pdf.begin_tag("L");
    for (const std::string& p : s.paragraphs) {
      if (!s.list) {
        pdf.paragraph(p, 10, false, 0, 3);
        continue;
      }
      pdf.begin_tag("LI");
      pdf.paragraph("•  " + p, 10, false, 8, 2);
      pdf.end_tag("LI");
    }
    if (s.list) pdf.end_tag("L");
    if (!s.after.empty()) pdf.paragraph(s.after, 10, false, 0, 3);
    pdf.skip(5);
  }
}

}  // namespace

std::string letter_pdf(const Letter& letter) {
  std::string out;
  PdfWriter pdf(out, {.title = letter.title});
  draw_letter(pdf, letter);
  pdf.finish();
  return out;
}

std::string letters_pdf(const std::vector<Letter>& letters, const std::string& title) {
  std::string out;
  PdfWriter pdf(out, {.title = title});
  for (std::size_t k = 0; k < letters.size(); ++k) {
    if (k > 0) pdf.new_page();
    draw_letter(pdf, letters[k]);
  }
  pdf.finish();
  return out;
}

std::string letter_html(const Letter& letter) {
  std::string body;
  for (const std::string& line : letter.head) body += "<p class=\"cabecalho\">" + html_escape(line) + "</p>\n";
  body += "<h1>" + html_escape(letter.title) + "</h1>\n<p>" + html_escape(letter.greeting) + "</p>\n<p><strong>" +
          html_escape(letter.message) + "</strong></p>\n";
  for (const LetterSection& s : letter.sections) {
    body += "<section>\n<h2>" + html_escape(s.heading) + "</h2>\n";
    if (!s.before.empty()) body += "<p>" + html_escape(s.before) + "</p>\n";
    if (s.list) body += "<ul>\n";
    for (const std::string& p : s.paragraphs)
      body += (s.list ? "<li>" : "<p>") + html_escape(p) + (s.list ? "</li>\n" : "</p>\n");
    if (s.list) body += "</ul>\n";
    if (!s.after.empty()) body += "<p>" + html_escape(s.after) + "</p>\n";
    body += "</section>\n";
  }
  return body;
}

}  // namespace voctest::reports
