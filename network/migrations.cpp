#include "network/migrations.h"

#include <map>
#include <stdexcept>

#include "school/pseudonym.h"

namespace voctest::network {

Preparation prepare_database(pqxx::connection& connection, int through_year) {
  Preparation done;
  {
    pqxx::work setup(connection);
    // The lock of this database's preparation, held to the end of each transaction.
    setup.exec("SELECT pg_advisory_xact_lock(hashtext('tarvelin-rede prepara'))");
    setup.exec0(
        "CREATE TABLE IF NOT EXISTS rede_migracoes (versao integer PRIMARY KEY, arquivo text NOT NULL, "
        "sha256 text NOT NULL, aplicada timestamptz NOT NULL DEFAULT now())");
    setup.commit();
  }
  for (const Migration& m : migrations()) {
    pqxx::work step(connection);
    step.exec("SELECT pg_advisory_xact_lock(hashtext('tarvelin-rede prepara'))");
    const std::string sha = school::sha256_hex(m.sql);
    const pqxx::result recorded =
        step.exec_params("SELECT arquivo, sha256 FROM rede_migracoes WHERE versao = $1", m.version);
    if (!recorded.empty()) {
      if (recorded[0][1].as<std::string>() != sha)
        throw std::runtime_error("a migração " + m.name + " aplicada neste banco difere da deste programa");
      continue;
    }
    step.exec(m.sql);
    step.exec_params0("INSERT INTO rede_migracoes (versao, arquivo, sha256) VALUES ($1, $2, $3)", m.version, m.name,
                      sha);
    step.commit();
    done.applied.push_back(m.name);
  }
  pqxx::work last(connection);
  last.exec("SELECT pg_advisory_xact_lock(hashtext('tarvelin-rede prepara'))");
  const pqxx::row newest = last.exec1("SELECT coalesce(max(versao), 0) FROM rede_migracoes");
  if (!migrations().empty() && newest[0].as<int>() > migrations().back().version)
    throw std::runtime_error("o banco tem migrações mais novas que este programa (versão " +
                             newest[0].as<std::string>() + "); atualize o programa");
  done.partitions = last.exec_params1("SELECT rede.garante_particoes($1)", through_year)[0].as<int>();
  last.commit();
  return done;
}

}  // namespace voctest::network
