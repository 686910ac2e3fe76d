#pragma once

// The network's PostgreSQL as this layer reaches it: a connection from a
// libpq URL (postgresql://USER:PASSWORD@HOST:PORT/DB?sslmode=verify-full...
// or a "key=value" string), the URL as it may be shown or written down
// (without its password), and the URL of another role on the same server.

#include <pqxx/pqxx>

#include <memory>
#include <string>

namespace voctest::network {

// Opens a connection; the password may also come from PGPASSWORD or
// ~/.pgpass, as for every libpq program. Throws pqxx::broken_connection
// (its message never holds the password), or std::invalid_argument when
// the URL cannot be read.
std::unique_ptr<pqxx::connection> connect(const std::string& url);

// The URL without its password: postgresql://USER@HOST:PORT/DB, with the
// options that say where and how (host, port, sslmode, sslrootcert) kept.
// Throws std::invalid_argument when it cannot be read.
std::string url_without_secret(const std::string& url);

// The same server and database as `url` (and its TLS options), as `role`
// with `password`, percent-encoded.
std::string url_for_role(const std::string& url, const std::string& role, const std::string& password);

}  // namespace voctest::network
