#include "reports/letter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "content/catalogue.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "school/tool_state.h"

namespace voctest::reports {

using namespace school;

using namespace base;
using namespace content;

namespace {

// The places the letter speaks of.
constexpr int kLetterPlaces = 5;
// A counsellor's text longer than this would not leave the letter one page.
constexpr std::size_t kMostContact = 300;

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

// The first places as groups: the places one or two answers could reorder
// go together.
std::vector<std::string> profession_groups(const ArchiveReport& r) {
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
    for (int k = rank; k <= last; ++k) {
      const RankedProfession& p = r.ranked[static_cast<std::size_t>(k - 1)];
      names.push_back(visible_text(std::string(plain_name(p.name))) + " (" + level_words(p.level) + ")");
    }
    lines.push_back(names.size() > 1 ? "Muito próximas entre si: " + joined(names) + "." : names.front() + ".");
    rank = last + 1;
  }
  return lines;
}

LetterSection section(std::string heading, std::vector<std::string> paragraphs, bool list = false) {
  LetterSection s;
  s.heading = std::move(heading);
  s.paragraphs = std::move(paragraphs);
  s.list = list;
  return s;
}

}  // namespace

Letter family_letter(const ArchiveReport& r, const std::string& counsellor) {
  const std::string name = student_name(r);
  Letter letter;
  letter.title = "O teste vocacional de " + name;
  letter.greeting = "Para " + name + " e a família";

  letter.sections.push_back(
      section("O que o teste perguntou",
              {"O teste fez cento e oitenta perguntas sobre o que " + name +
               " gosta de fazer, o que faz bem e como se vê, e trinta perguntas de sim ou não sobre os estudos. Cada "
               "resposta foi comparada com o que as profissões pedem."}));

  LetterSection first = section("As profissões que vieram primeiro", {}, true);
  if (r.ranked.empty()) {
    first.list = false;
    first.paragraphs.push_back("As respostas não apontaram nenhuma profissão. Vale conversar sobre isso com calma.");
  } else {
    first.paragraphs = profession_groups(r);
  }
  if (!r.ranked.empty())
    first.after =
        "As profissões do mesmo grupo estão tão perto umas das outras que a ordem entre elas não quer dizer nada.";
  letter.sections.push_back(std::move(first));

  letter.sections.push_back(section(
      "O que o resultado é, e o que não é",
      {"O resultado mostra os interesses e as capacidades que " + name +
           " disse ter hoje, nas respostas. Não é uma nota, não mede a inteligência e não decide nada: é um ponto "
           "de partida para uma conversa.",
       "Parte das perguntas sobre os estudos fala das condições da família e da formação dos pais; o teste usa "
       "essas respostas para escolher as profissões da lista. Por isso a lista fala também da situação de hoje, "
       "não só de " +
           name + ".",
       "Os interesses mudam muito antes dos dezoito anos. Refazer o teste daqui a um ano pode dar outra lista, e "
       "isso é normal."}));

  letter.sections.push_back(section(
      "Três próximos passos",
      {"Conversar em casa sobre as profissões da lista: o que atrai, o que não atrai e por quê.",
       "Conhecer de perto: falar com quem trabalha nessas áreas, visitar uma escola técnica, uma faculdade ou um "
       "curso profissionalizante.",
       "Marcar uma conversa com a orientação da escola para pensar nos estudos dos próximos anos."},
      true));

  std::string contact = visible_text(counsellor);
  if (contact.size() > kMostContact) contact = contact.substr(0, kMostContact) + "…";
  letter.sections.push_back(
      section("Com quem falar",
              {contact.empty() ? std::string("Com a orientação educacional da escola.") : "Com " + contact + "."}));
  return letter;
}

std::string letter_text(const Letter& letter) {
  std::string out = letter.title + "\n\n" + letter.greeting + "\n";
  for (const LetterSection& s : letter.sections) {
    out += "\n" + s.heading + "\n";
    for (const std::string& p : s.paragraphs) out += (s.list ? "- " : "") + p + "\n";
    if (!s.after.empty()) out += s.after + "\n";
  }
  return out;
}

std::string letter_pdf(const Letter& letter) {
  std::string out;
  PdfWriter pdf(out, {.title = letter.title});
  pdf.heading(letter.title, 1, 17, 4);
  pdf.paragraph(letter.greeting, 11, false, 0, 10);
  for (const LetterSection& s : letter.sections) {
    pdf.heading(s.heading, 2, 12.5, 4);
    if (s.list) pdf.begin_tag("L");
    for (const std::string& p : s.paragraphs) {
      if (!s.list) {
        pdf.paragraph(p, 10.5, false, 0, 5);
        continue;
      }
      pdf.begin_tag("LI");
      pdf.paragraph("•  " + p, 10.5, false, 8, 4);
      pdf.end_tag("LI");
    }
    if (s.list) pdf.end_tag("L");
    if (!s.after.empty()) pdf.paragraph(s.after, 10.5, false, 0, 5);
    pdf.skip(6);
  }
  pdf.finish();
  return out;
}

std::optional<std::string> counsellor_setting(const std::filesystem::path& class_dir) {
  const std::filesystem::path file = tool_state_directory(class_dir) / tool_state::kSettings;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const nlohmann::json settings = nlohmann::json::parse(bytes.str(), nullptr, false);
  if (settings.is_discarded()) throw std::runtime_error(file.string() + ": não é um JSON válido");
  if (!settings.is_object()) return std::nullopt;
  const auto it = settings.find("conselheiro");
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string letter_html(const Letter& letter) {
  std::string body = "<h1>" + html_escape(letter.title) + "</h1>\n<p>" + html_escape(letter.greeting) + "</p>\n";
  for (const LetterSection& s : letter.sections) {
    body += "<section>\n<h2>" + html_escape(s.heading) + "</h2>\n";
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
