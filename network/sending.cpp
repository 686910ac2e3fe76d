#include "network/sending.h"

#include <nlohmann/json.hpp>

#include "school/pseudonym.h"

namespace voctest::network {

using json = nlohmann::json;

std::string NetworkTest::ranked_json() const {
  json out = json::array();
  for (const Place& p : ranked) out.push_back({p.index, p.points, p.percent, p.level});
  return out.dump();
}

std::string NetworkTest::signs_json() const { return json(signs).dump(); }

std::string NetworkTest::content_hash() const {
  const json whole = {year,
                      id,
                      pseudonym,
                      pseudonym_kind,
                      school,
                      dre,
                      group,
                      grade ? json(*grade) : json(),
                      sex ? json(*sex) : json(),
                      birth_year ? json(*birth_year) : json(),
                      month,
                      mode,
                      study_grade ? json(*study_grade) : json(),
                      answers,
                      json::parse(ranked_json()),
                      signs};
  return school::sha256_hex(whole.dump());
}

SentTests sent_tests(pqxx::connection& connection, const std::string& school) {
  pqxx::read_transaction r(connection);
  SentTests out;
  for (const pqxx::row& row : r.exec_params("SELECT ano, id, conteudo FROM rede.testes WHERE escola = $1", school))
    out[{row[0].as<int>(), row[1].as<std::string>()}] = row[2].as<std::string>();
  return out;
}

BatchOutcome send_batch(pqxx::connection& connection, const std::vector<NetworkTest>& tests) {
  BatchOutcome outcome;
  pqxx::work w(connection);
  for (const NetworkTest& t : tests) {
    const std::string hash = t.content_hash();
    // Inserted (version 1), replaced (a later version) or left alone
    // (nothing returned).
    const pqxx::result r = w.exec_params(
        "INSERT INTO rede.testes AS t (ano, id, escola, dre, pseudonimo, pseudonimo_tipo, turma, serie, sexo, "
        "nascimento, mes, modo, grau, respostas, lista, sinais, conteudo) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15::jsonb, "
        "ARRAY(SELECT jsonb_array_elements_text($16::jsonb)), $17) "
        "ON CONFLICT (ano, id) DO UPDATE SET escola = EXCLUDED.escola, dre = EXCLUDED.dre, "
        "pseudonimo = EXCLUDED.pseudonimo, pseudonimo_tipo = EXCLUDED.pseudonimo_tipo, turma = EXCLUDED.turma, "
        "serie = EXCLUDED.serie, sexo = EXCLUDED.sexo, nascimento = EXCLUDED.nascimento, mes = EXCLUDED.mes, "
        "modo = EXCLUDED.modo, grau = EXCLUDED.grau, respostas = EXCLUDED.respostas, lista = EXCLUDED.lista, "
        "sinais = EXCLUDED.sinais, conteudo = EXCLUDED.conteudo, enviado = now(), versao = t.versao + 1 "
        "WHERE t.conteudo <> EXCLUDED.conteudo "
        "RETURNING versao",
        t.year, t.id, t.school, t.dre.empty() ? std::optional<std::string>() : std::optional<std::string>(t.dre),
        t.pseudonym, t.pseudonym_kind, t.group, t.grade, t.sex, t.birth_year, t.month, t.mode, t.study_grade, t.answers,
        t.ranked_json(), t.signs_json(), hash);
    if (r.empty()) {
      ++outcome.unchanged;
    } else if (r[0][0].as<int>() == 1) {
      ++outcome.added;
    } else {
      ++outcome.replaced;
    }
  }
  w.commit();
  return outcome;
}

Erased erase_student(pqxx::connection& connection, const std::string& pseudonym,
                     const std::optional<std::string>& school) {
  pqxx::work w(connection);
  Erased erased;
  if (school) {
    erased.tests = w.exec_params("DELETE FROM rede.testes WHERE pseudonimo = $1 AND escola = $2", pseudonym, *school)
                       .affected_rows();
    erased.history =
        w.exec_params("DELETE FROM rede.testes_historico WHERE pseudonimo = $1 AND escola = $2", pseudonym, *school)
            .affected_rows();
  } else {
    erased.tests = w.exec_params("DELETE FROM rede.testes WHERE pseudonimo = $1", pseudonym).affected_rows();
    erased.history =
        w.exec_params("DELETE FROM rede.testes_historico WHERE pseudonimo = $1", pseudonym).affected_rows();
  }
  w.commit();
  return erased;
}

}  // namespace voctest::network
