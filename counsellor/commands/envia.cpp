// envia: the school's tests sent to its network's PostgreSQL (network/),
// every year of the directory, each once; --apaga takes a student's rows
// of this school out of it again.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "command.h"
#include "network/database.h"
#include "network/roles.h"
#include "network/school_tests.h"
#include "network/sending.h"
#include "school/outputs_log.h"
#include "school/pseudonym.h"
#include "school/school.h"
#include "school/tool_state.h"

namespace voctest::counsellor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace network;
using namespace school;

struct Options {
  std::string url;
  std::string school;
  std::string dre;
  std::string key_file;
  std::string dir = ".";
  std::string erase;
  int batch = 200;
};

// The network's part of the class's settings, kept by hand beside the
// others: {"rede": {"escola": "35012345", "dre": "Leste 1", "chave": "/caminho/da/chave"}}.
struct NetworkSettings {
  std::string school;
  std::string dre;
  std::string key_file;
};

std::optional<NetworkSettings> network_settings(const fs::path& top) {
  const fs::path file = tool_state_directory(top) / tool_state::kSettings;
  std::ifstream in(file, std::ios::binary);
  if (!in) return NetworkSettings{};
  const json doc = json::parse(in, nullptr, false);
  if (!doc.is_object()) {
    error(file.string() + ": não é um objeto JSON");
    return std::nullopt;
  }
  NetworkSettings out;
  if (!doc.contains("rede")) return out;
  const json& rede = doc["rede"];
  if (!rede.is_object()) {
    error(file.string() + ": \"rede\" deveria ser um objeto");
    return std::nullopt;
  }
  for (const auto& [key, field] : {std::pair{"escola", &out.school}, {"dre", &out.dre}, {"chave", &out.key_file}}) {
    if (!rede.contains(key)) continue;
    if (!rede[key].is_string()) {
      error(file.string() + ": \"rede\".\"" + key + "\" deveria ser um texto");
      return std::nullopt;
    }
    *field = rede[key].get<std::string>();
  }
  // A key named relative to the settings is found beside them.
  if (!out.key_file.empty() && fs::path(out.key_file).is_relative())
    out.key_file = (tool_state_directory(top) / out.key_file).string();
  return out;
}

std::string network_label(const std::string& url) {
  try {
    return "rede " + url_without_secret(url);
  } catch (const std::exception&) {
    return "rede";
  }
}

// The outputs log's line for a batch: the network (its address without
// the password) where a file's path would stand, the students by their
// pseudonyms under the class's key as for every output.
bool logged_send(const fs::path& top, const std::string& label, const std::string& sha256,
                 const std::vector<std::string>& student_keys) {
  try {
    const PseudonymKey key = PseudonymKey::of_class(top);
    OutputEntry entry{local_time_text(), label, sha256, "envia", {}};
    for (const std::string& k : student_keys) entry.students.push_back(key.pseudonym(k));
    std::sort(entry.students.begin(), entry.students.end());
    entry.students.erase(std::unique(entry.students.begin(), entry.students.end()), entry.students.end());
    append_output_entry(top, entry);
    return true;
  } catch (const std::exception& e) {
    error("não foi possível registrar o envio no registro de saídas: " + std::string(e.what()));
  }
  return false;
}

// The database's message without its context lines.
std::string first_line(const char* what) {
  std::string text = what;
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A batch sent, again after a lost connection (the server restarting, the
// network gone a moment): the batch is one transaction, so a retry can
// neither double nor half-send it.
BatchOutcome sent_with_retries(std::unique_ptr<pqxx::connection>& connection, const std::string& url,
                               const std::vector<NetworkTest>& batch) {
  for (int attempt = 1;; ++attempt) {
    try {
      if (!connection || !connection->is_open()) connection = connect(url);
      return send_batch(*connection, batch);
    } catch (const pqxx::broken_connection&) {
      if (attempt == 5) throw;
    } catch (const pqxx::in_doubt_error&) {
      if (attempt == 5) throw;
    } catch (const pqxx::sql_error& e) {
      // A connection lost in a statement (no state: libpq's own "server
      // closed the connection"; class 08), a server shutting down or
      // starting up (57P01..57P03), or a deadlock with another send of the
      // school over the summaries (40P01) is tried again; anything else is final.
      const std::string& state = e.sqlstate();
      const bool lost = state.empty() || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state == "40P01";
      if (attempt == 5 || !lost) throw;
    }
    connection.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
  }
}

int run_send(const School& school, const Options& o, const NetworkSettings& settings) {
  const std::string inep = o.school.empty() ? settings.school : o.school;
  const std::string dre = o.dre.empty() ? settings.dre : o.dre;
  const std::string key_file = o.key_file.empty() ? settings.key_file : o.key_file;
  if (!valid_school_code(inep)) {
    error(inep.empty() ? "falta o código INEP da escola: --escola INEP, ou \"rede\".\"escola\" na configuração"
                       : "código INEP da escola inválido (são 8 algarismos): " + inep);
    return kUsageError;
  }
  if (key_file.empty()) {
    error("falta a chave da rede: --chave-rede ARQUIVO, ou \"rede\".\"chave\" na configuração");
    return kUsageError;
  }
  const PseudonymKey network_key = PseudonymKey::from_file(key_file);
  const PseudonymKey class_key = PseudonymKey::of_class(school.top);
  const SchoolTests made = school_tests(school, inep, dre, network_key, class_key);
  for (const std::string& p : made.problems) error(p);

  std::unique_ptr<pqxx::connection> connection = connect(o.url);
  const SentTests there = sent_tests(*connection, inep);
  std::vector<std::size_t> pending;
  for (std::size_t k = 0; k < made.tests.size(); ++k) {
    const NetworkTest& t = made.tests[k];
    const auto at = there.find({t.year, t.id});
    if (at == there.end() || at->second != t.content_hash()) pending.push_back(k);
  }
  const std::string label = network_label(o.url);
  BatchOutcome total;
  total.unchanged = static_cast<int>(made.tests.size() - pending.size());
  for (std::size_t from = 0; from < pending.size(); from += static_cast<std::size_t>(o.batch)) {
    const std::size_t to = std::min(pending.size(), from + static_cast<std::size_t>(o.batch));
    std::vector<NetworkTest> batch;
    std::vector<std::string> students;
    std::vector<std::string> hashes;
    for (std::size_t i = from; i < to; ++i) {
      batch.push_back(made.tests[pending[i]]);
      students.push_back(made.students[pending[i]]);
      hashes.push_back(batch.back().content_hash());
    }
    // Written down before it goes: a send cut after its commit is then
    // still in the log, which errs on the side of the student.
    if (!logged_send(school.top, label, sha256_hex(hashes), students)) return kDamagedInput;
    const BatchOutcome b = sent_with_retries(connection, o.url, batch);
    total.added += b.added;
    total.replaced += b.replaced;
    total.unchanged += b.unchanged;
  }
  std::cout << "Enviados à rede: " << total.added << " teste(s) novo(s), " << total.replaced
            << " substituído(s) (o anterior fica no histórico), " << total.unchanged << " já estava(m) lá.\n";
  return made.problems.empty() ? kOk : kDamagedInput;
}

// Every pseudonym under which the network may hold the student `name`
// names: through the school's rosters when they still know them, and from
// the text itself (a national id, a school number, an archive's name),
// which still works after the school erased its own rows.
std::vector<std::string> network_pseudonyms(const School& school, const std::string& name,
                                            const PseudonymKey& network_key, const PseudonymKey& class_key) {
  std::vector<std::string> out;
  auto add = [&](std::string_view id, const std::string& student) {
    const std::string p = network_pseudonym(id, student, network_key, class_key).value;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  std::vector<std::string> students;
  if (const auto s = student_named(school, name)) students.push_back(*s);
  if (const auto s = student_with_id(school, name)) students.push_back(*s);
  for (const std::string& s : students) {
    add("", s);
    for (const SchoolRow& r : rows_of(school, s)) add(r.row->id(), s);
  }
  if (national_id_kind(name)) add(name, "");
  add("", student_key(name, ""));
  add("", student_key("", name));
  return out;
}

int run_erase(const School& school, const Options& o, const NetworkSettings& settings) {
  const std::string inep = o.school.empty() ? settings.school : o.school;
  const std::string key_file = o.key_file.empty() ? settings.key_file : o.key_file;
  if (!valid_school_code(inep) || key_file.empty()) {
    error("--apaga precisa do código INEP da escola e da chave da rede (--escola, --chave-rede ou a configuração)");
    return kUsageError;
  }
  const PseudonymKey network_key = PseudonymKey::from_file(key_file);
  const PseudonymKey class_key = PseudonymKey::of_class(school.top);
  auto connection = connect(o.url);
  Erased total;
  for (const std::string& p : network_pseudonyms(school, o.erase, network_key, class_key)) {
    const Erased e = erase_student(*connection, p, inep);
    total.tests += e.tests;
    total.history += e.history;
  }
  std::cout << "Apagados da rede (só os desta escola): " << total.tests << " teste(s) e " << total.history
            << " versão(ões) anterior(es).\n"
            << "Os testes do aluno enviados por outras escolas só o encarregado de dados da rede apaga "
               "(tarvelin-rede apaga PSEUDONIMO).\n";
  return kOk;
}

int run_envia(const Options& o) {
  if (!is_directory_or_say_so(o.dir)) return kUsageError;
  std::string failure;
  const auto school = read_school(o.dir, failure);
  if (!school) {
    error(failure);
    return kDamagedInput;
  }
  for (const std::string& p : school->problems) error(p);
  const auto settings = network_settings(school->top);
  if (!settings) return kDamagedInput;
  try {
    return o.erase.empty() ? run_send(*school, o, *settings) : run_erase(*school, o, *settings);
  } catch (const std::invalid_argument& e) {
    error(e.what());
    return kUsageError;
  } catch (const pqxx::broken_connection& e) {
    error(std::string("não foi possível falar com o banco da rede (o que já foi enviado fica; rode de novo "
                      "para completar): ") +
          first_line(e.what()));
  } catch (const pqxx::sql_error& e) {
    error("o banco da rede recusou: " + first_line(e.what()));
  }
  return kDamagedInput;
}

}  // namespace

Command add_envia(CLI::App& app) {
  auto options = std::make_shared<Options>();
  auto* sub = app.add_subcommand("envia", "envia à rede de escolas os testes que ela ainda não tem, pseudonimizados");
  sub->add_option("--rede", options->url, "endereço do banco da rede (postgresql://PAPEL@SERVIDOR/BANCO...)")
      ->required()
      ->type_name("URL");
  sub->add_option("--escola", options->school, "código INEP da escola")->type_name("INEP");
  sub->add_option("--dre", options->dre, "a DRE da escola (conferida pela rede)")->type_name("NOME");
  sub->add_option("--chave-rede", options->key_file, "o arquivo com a chave da rede")->type_name("ARQUIVO");
  sub->add_option("--apaga", options->erase,
                  "apaga da rede os testes do aluno enviados por esta escola (por um teste, o id do cadastro ou "
                  "inep:/ra:)")
      ->type_name("ALUNO");
  sub->add_option("--lote", options->batch, "testes por transação (padrão 200)")
      ->type_name("N")
      ->check(CLI::Range(1, 10000).description(""));
  sub->add_option("DIR", options->dir, "diretório da turma ou da escola (padrão: o atual)");
  return {sub, [options] { return run_envia(*options); }};
}

}  // namespace voctest::counsellor
