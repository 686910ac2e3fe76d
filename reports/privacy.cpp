#include "reports/privacy.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "reports/archive_report.h"
#include "reports/export.h"
#include "reports/pdf_writer.h"
#include "reports/text_report.h"
#include "reports/visible_text.h"
#include "school/dates.h"
#include "school/tool_state.h"

namespace voctest::reports {

using namespace school;

using namespace base;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

[[noreturn]] void fail(int err, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), path.string());
}

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Held while the lab's codes are read, changed and written: the lab's own
// writers take the same lock.
constexpr const char* kCodesLock = ".codigos.trava";
constexpr const char* kErasureLock = ".diario.trava";

json codes_document(const fs::path& state) {
  const auto text = read_text(state / tool_state::kCodes);
  if (!text) return json::object();
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("codigos") || !doc["codigos"].is_object())
    throw std::runtime_error((state / tool_state::kCodes).string() + ": não é um arquivo de códigos");
  return doc;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The student's archive key in a line of the lab's record; empty when the
// line is not one.
std::string sitting_student(const std::string& line, std::vector<std::string>* archives = nullptr) {
  const json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || !doc.contains("aluno") || !doc["aluno"].is_string()) return {};
  if (archives && doc.contains("arquivos") && doc["arquivos"].is_array()) {
    for (const json& a : doc["arquivos"]) {
      if (a.is_string()) archives->push_back(a.get<std::string>());
    }
  }
  return doc["aluno"].get<std::string>();
}

bool holds(const std::vector<std::string>& sorted, const std::string& value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

std::string random_id() {
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("sem bytes aleatórios");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : raw) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// One record of a CSV file: its bytes and the line it starts on (from 1).
struct Record {
  std::size_t begin = 0, end = 0;
  int line = 0;
};

std::vector<Record> records_of(std::string_view bytes) {
  std::vector<Record> out;
  bool quoted = false;
  int line = 1;
  Record r{0, 0, 1};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '"') quoted = !quoted;
    if (bytes[i] != '\n') continue;
    ++line;
    if (quoted) continue;
    r.end = i + 1;
    out.push_back(r);
    r = {i + 1, i + 1, line};
  }
  if (r.begin < bytes.size()) {
    r.end = bytes.size();
    out.push_back(r);
  }
  return out;
}

bool same_row(const RosterRow& a, const RosterRow& b) {
  return a.archive() == b.archive() && a.name() == b.name() && a.group() == b.group() && a.year() == b.year() &&
         a.notes() == b.notes() && a.id() == b.id() && a.date() == b.date() && a.accessible() == b.accessible();
}

// A step of an erasure, done again without harm.
void erase_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail(errno, file);
}

void erase_from_roster(const fs::path& roster, const std::string& student) {
  std::string error;
  const auto lock = RosterLock::acquire(roster, error);
  if (!lock) throw std::runtime_error(error);
  const auto bytes = read_roster_bytes(roster, error);
  if (!bytes) throw std::runtime_error(error);
  if (bytes->missing) return;
  const Roster parsed = parse_roster(bytes->bytes, roster.filename().string());
  std::vector<int> lines;
  for (const RosterRow& row : parsed.rows) {
    if (student_key(row) == student) lines.push_back(row.line());
  }
  if (lines.empty()) return;
  const auto cut = roster_without_rows(bytes->bytes, lines);
  if (!cut)
    throw std::runtime_error(roster.string() + ": as linhas do aluno não podem ser tiradas sem mudar as outras");
  write_private_file(roster, *cut);
}

void erase_codes(const fs::path& state, const std::vector<std::string>& keys) {
  if (!fs::exists(state / tool_state::kCodes)) return;
  const FileLock lock(state / kCodesLock);
  json doc = codes_document(state);
  bool changed = false;
  for (const std::string& k : keys) changed |= doc["codigos"].erase(k) > 0;
  if (changed) write_private_file(state / tool_state::kCodes, doc.dump(1) + "\n");
}

void erase_lab_sittings(const fs::path& state, const std::vector<std::string>& keys) {
  const fs::path file = state / tool_state::kSittings;
  const auto text = read_text(file);
  if (!text) return;
  std::string kept;
  bool changed = false;
  for (const std::string& line : lines_of(*text)) {
    if (holds(keys, sitting_student(line))) {
      changed = true;
      continue;
    }
    kept += line + "\n";
  }
  if (changed) write_private_file(file, kept);
}

// A lab session's directory, and the note beside it that names its student.
void erase_directory(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) fail(ec.value(), dir);
  const fs::path note = dir.string() + std::string(tool_state::kSessionNoteSuffix);
  fs::remove(note, ec);
  if (ec) fail(ec.value(), note);
}

bool audit_has(const fs::path& state, const std::string& id) {
  const auto text = read_text(state / tool_state::kAudit);
  if (!text) return false;
  for (const std::string& line : lines_of(*text)) {
    const json doc = json::parse(line, nullptr, false);
    if (doc.is_object() && doc.value("diario", std::string()) == id) return true;
  }
  return false;
}

// Carries out a journal, from its first step; each step is done again
// without harm, so a journal is finished however far it had come.
void carry_out(const fs::path& state, const json& journal, const ErasureSeam& seam) {
  int step = 1;
  const auto next = [&] {
    if (seam) seam(step);
    ++step;
  };
  const std::string student = journal.at("aluno").get<std::string>();
  auto keys = journal.at("chaves").get<std::vector<std::string>>();
  std::sort(keys.begin(), keys.end());
  for (const json& f : journal.at("arquivos")) {
    next();
    erase_file(f.get<std::string>());
  }
  for (const json& r : journal.at("cadastros")) {
    next();
    erase_from_roster(r.get<std::string>(), student);
  }
  next();
  erase_codes(state, keys);
  next();
  erase_lab_sittings(state, keys);
  for (const json& d : journal.at("sessoes")) {
    next();
    erase_directory(d.get<std::string>());
  }
  next();
  const std::string id = journal.at("id").get<std::string>();
  if (!audit_has(state, id)) {
    json line = {{"hora", journal.at("hora")},
                 {"diario", id},
                 {"aluno_hash", journal.at("aluno_hash")},
                 {"apagado", journal.at("resumo")},
                 {"motivo", journal.at("motivo")}};
    append_private_line(state / tool_state::kAudit, line.dump());
  }
  next();
  erase_file(state / tool_state::kJournal);
  // The journal's removal lasts too, so that a crash now finishes nothing twice.
  const FileDescriptor dir(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

std::optional<std::string> roster_without_rows(std::string_view bytes, const std::vector<int>& lines) {
  const std::set<int> cut(lines.begin(), lines.end());
  std::string out;
  out.reserve(bytes.size());
  for (const Record& r : records_of(bytes)) {
    if (r.line != 1 && cut.count(r.line)) continue;
    out.append(bytes.substr(r.begin, r.end - r.begin));
  }
  // The other rows must read back as they were: a file this cannot cut
  // safely is left alone.
  const Roster before = parse_roster(std::string(bytes));
  const Roster after = parse_roster(out);
  std::vector<const RosterRow*> kept;
  for (const RosterRow& row : before.rows) {
    if (!cut.count(row.line())) kept.push_back(&row);
  }
  if (kept.size() != after.rows.size() || after.columns != before.columns) return std::nullopt;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (!same_row(*kept[k], after.rows[k])) return std::nullopt;
  }
  return out;
}

StudentHoldings holdings_of(const School& school, const std::string& student, const PseudonymKey& key) {
  StudentHoldings h;
  h.student = student;
  h.pseudonym = key.pseudonym(student);
  h.rows = rows_of(school, student);
  h.sittings = sittings_of(school, student);
  std::set<std::string> keys;
  for (const SchoolRow& r : h.rows) keys.insert(archive_key(r.row->archive()));
  for (const SchoolSitting* s : h.sittings) keys.insert(archive_key(s->archive.filename().string()));
  // A student known by their archive alone (a kept test whose row left the roster).
  if (constexpr std::string_view by_archive = "arquivo:"; student.rfind(by_archive, 0) == 0)
    keys.insert(student.substr(by_archive.size()));
  h.archive_keys.assign(keys.begin(), keys.end());
  const fs::path state = tool_state_directory(school.top);
  const json codes = codes_document(state);
  if (codes.contains("codigos")) {
    for (const std::string& k : h.archive_keys) {
      if (codes["codigos"].contains(k)) h.coded.push_back(k);
    }
  }
  std::set<std::string> known;
  for (const SchoolSitting* s : h.sittings) known.insert(fs::absolute(s->archive).lexically_normal().string());
  if (const auto text = read_text(state / tool_state::kSittings)) {
    for (const std::string& line : lines_of(*text)) {
      LabSittingLine l{line, {}};
      if (!holds(h.archive_keys, sitting_student(line, &l.archives))) continue;
      for (const std::string& name : l.archives) {
        for (const SchoolDirectory& d : school.directories) {
          const fs::path file = fs::absolute(d.dir / fs::path(name).filename()).lexically_normal();
          std::error_code ec;
          if (!fs::is_regular_file(file, ec)) continue;
          // A file of that name that the roster gives to another student is not theirs.
          const RosterRow* row = find_row(d.roster, file.filename().string());
          if (row && student_key(*row) != student) continue;
          if (known.insert(file.string()).second) h.lab_archives.push_back(file);
        }
      }
      h.lab_sittings.push_back(std::move(l));
    }
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(state / tool_state::kSessions, ec)) {
    if (!e.is_directory(ec) || e.is_symlink(ec)) continue;
    const auto note = read_text(e.path().string() + std::string(tool_state::kSessionNoteSuffix));
    const json owner = note ? json::parse(*note, nullptr, false) : json();
    if (owner.is_object() && owner.contains("aluno") && owner["aluno"].is_string() &&
        holds(h.archive_keys, owner["aluno"].get<std::string>()))
      h.session_dirs.push_back(e.path());
  }
  for (const std::string& k : h.archive_keys) {
    for (const auto& [folder, extension] :
         {std::pair{tool_state::kProgress, ".log"}, {tool_state::kFormAnswers, ".json"}}) {
      const fs::path file = student_state_file(state, folder, k, extension);
      if (fs::is_regular_file(file, ec) &&
          std::find(h.kept_tests.begin(), h.kept_tests.end(), file) == h.kept_tests.end())
        h.kept_tests.push_back(file);
    }
  }
  for (OutputEntry& e : read_outputs_log(school.top)) {
    if (std::find(e.students.begin(), e.students.end(), h.pseudonym) != e.students.end())
      h.outputs.push_back(std::move(e));
  }
  return h;
}

namespace {

json row_json(const School& school, const SchoolRow& r) {
  const RosterRow& row = *r.row;
  json j = {{"cadastro", school.directories[r.directory].roster_file.string()},
            {"linha", row.line()},
            {"id", std::string(row.id())},
            {"arquivo", std::string(row.archive())},
            {"nome", std::string(row.name())},
            {"turma", std::string(row.group())},
            {"ano", std::string(row.year())},
            {"observacoes", std::string(row.notes())}};
  j["data"] = row.date() ? json(date_text(*row.date(), row.date_has_time())) : json(nullptr);
  j["acessivel"] = row.accessible() ? json(*row.accessible()) : json(nullptr);
  if (!row.grade().empty()) j["serie"] = std::string(row.grade());
  if (row.birth_year()) j["nascimento"] = *row.birth_year();
  return j;
}

}  // namespace

std::string subject_access_json(const School& school, const StudentHoldings& h) {
  json doc;
  doc["gerado_em"] = local_time_text();
  doc["aluno"] = h.student.rfind("id:", 0) == 0 ? json{{"id", h.student.substr(3)}}
                                                : json{{"arquivo", h.student.substr(h.student.find(':') + 1)}};
  doc["pseudonimo"] = h.pseudonym;
  json rows = json::array(), notes = json::array();
  for (const SchoolRow& r : h.rows) {
    rows.push_back(row_json(school, r));
    if (!r.row->notes().empty()) notes.push_back(std::string(r.row->notes()));
  }
  doc["cadastro"] = rows;
  doc["observacoes"] = notes;
  json tests = json::array();
  for (const SchoolSitting* s : h.sittings) {
    ArchiveReport r = read_archive_report(s->archive, {.keep_detail = false});
    apply_roster(school.directories[s->directory].roster, r);
    json t = r.damage ? json{{"arquivo", r.file_name}, {"danificado", *r.damage}} : json::parse(json_object(r));
    t["caminho"] = s->archive.string();
    t["ano_escolar"] = s->year.text();
    tests.push_back(std::move(t));
  }
  for (const fs::path& p : h.lab_archives) {
    const ArchiveReport r = read_archive_report(p, {.keep_detail = false});
    json t = r.damage ? json{{"arquivo", r.file_name}, {"danificado", *r.damage}} : json::parse(json_object(r));
    t["caminho"] = p.string();
    t["coletado_pelo_laboratorio"] = true;
    tests.push_back(std::move(t));
  }
  doc["testes"] = tests;
  json lab = {{"codigos", h.coded},
              {"sessoes", json::array()},
              {"arquivos_coletados", json::array()},
              {"pastas_de_sessao", json::array()},
              {"testes_guardados", json::array()}};
  for (const LabSittingLine& l : h.lab_sittings) {
    const json line = json::parse(l.line, nullptr, false);
    lab["sessoes"].push_back(line.is_discarded() ? json(l.line) : line);
  }
  for (const fs::path& p : h.lab_archives) lab["arquivos_coletados"].push_back(p.string());
  for (const fs::path& p : h.session_dirs) lab["pastas_de_sessao"].push_back(p.string());
  for (const fs::path& p : h.kept_tests) lab["testes_guardados"].push_back(p.string());
  doc["laboratorio"] = lab;
  json outputs = json::array();
  for (const OutputEntry& e : h.outputs)
    outputs.push_back({{"hora", e.time}, {"caminho", e.path}, {"sha256", e.sha256}, {"subcomando", e.subcommand}});
  doc["saidas"] = outputs;
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<std::string> subject_access_lines(const School& school, const StudentHoldings& h) {
  std::vector<std::string> out;
  out.push_back("Dados mantidos pela escola sobre o aluno");
  out.push_back(h.student.rfind("id:", 0) == 0 ? "Número da escola: " + h.student.substr(3)
                                               : "Arquivo: " + h.student.substr(h.student.find(':') + 1));
  out.push_back("Gerado em " + local_time_text());
  out.push_back("");
  out.push_back("Cadastro (" + std::to_string(h.rows.size()) + (h.rows.size() == 1 ? " linha)" : " linhas)"));
  for (const SchoolRow& r : h.rows) {
    const RosterRow& row = *r.row;
    out.push_back("  " + school.directories[r.directory].roster_file.string() + ", linha " +
                  std::to_string(row.line()) + ": nome " + std::string(row.name()) + "; turma " +
                  std::string(row.group()) + "; ano " + std::string(row.year()) + "; arquivo " +
                  std::string(row.archive()) + (row.id().empty() ? "" : "; id " + std::string(row.id())) +
                  (row.accessible() ? std::string("; versão acessível: ") + (*row.accessible() ? "sim" : "não") : ""));
    if (!row.notes().empty()) out.push_back("    observações: " + std::string(row.notes()));
  }
  std::vector<std::pair<fs::path, const SchoolSitting*>> tests;
  for (const SchoolSitting* s : h.sittings) tests.push_back({s->archive, s});
  for (const fs::path& p : h.lab_archives) tests.push_back({p, nullptr});
  for (const auto& [file, s] : tests) {
    ArchiveReport r = read_archive_report(file, {.keep_detail = false});
    if (s) apply_roster(school.directories[s->directory].roster, r);
    out.push_back("");
    out.push_back("Teste " + file.string() + (s ? " (" + s->year.text() + ")" : " (coletado pelo laboratório)"));
    if (r.damage) {
      out.push_back("  danificado: " + *r.damage);
      continue;
    }
    for (std::string& l : show_lines(r, true)) out.push_back("  " + l);
    out.push_back("  Respostas às 180 questões:");
    for (int q = 1; q <= 180; q += 10) {
      std::string line = "    " + std::to_string(q) + "-" + std::to_string(q + 9) + ":";
      for (int k = q; k < q + 10; ++k) line += " " + std::to_string(r.answers[k]);
      out.push_back(line);
    }
  }
  out.push_back("");
  out.push_back("Laboratório: " + std::to_string(h.coded.size()) + (h.coded.size() == 1 ? " código, " : " códigos, ") +
                std::to_string(h.lab_sittings.size()) + " sessões registradas");
  for (const LabSittingLine& l : h.lab_sittings) out.push_back("  " + l.line);
  for (const fs::path& f : h.kept_tests) out.push_back("  teste guardado para continuar: " + f.string());
  out.push_back("");
  out.push_back("Saídas que o nomearam (" + std::to_string(h.outputs.size()) + ")");
  for (const OutputEntry& e : h.outputs) out.push_back("  " + e.time + "  " + e.subcommand + "  " + e.path);
  return out;
}

ErasureSummary erase_student(const School& school, const StudentHoldings& h, const PseudonymKey& key,
                             const std::string& reason, const ErasureSeam& seam) {
  const fs::path state = open_tool_state_directory(school.top);
  const FileLock lock(state / kErasureLock);
  ErasureSummary summary;
  json journal;
  journal["versao"] = 1;
  journal["id"] = random_id();
  journal["hora"] = local_time_text();
  journal["aluno"] = h.student;
  journal["aluno_hash"] = key.keyed_hash(h.student);
  journal["motivo"] = reason;
  journal["chaves"] = h.archive_keys;
  json files = json::array(), rosters = json::array(), sessions = json::array();
  for (const SchoolSitting* s : h.sittings) files.push_back(fs::absolute(s->archive).lexically_normal().string());
  for (const fs::path& p : h.lab_archives) files.push_back(p.string());
  std::set<std::string> roster_files;
  for (const SchoolRow& r : h.rows) {
    roster_files.insert(fs::absolute(school.directories[r.directory].roster_file).lexically_normal().string());
    ++summary.roster_rows;
  }
  for (const std::string& r : roster_files) {
    // A roster whose rows cannot be cut safely stops the erasure before
    // anything is done, not halfway.
    std::string error;
    const auto bytes = read_roster_bytes(r, error);
    if (!bytes) throw std::runtime_error(error);
    const Roster parsed = parse_roster(bytes->bytes, fs::path(r).filename().string());
    std::vector<int> lines;
    for (const RosterRow& row : parsed.rows) {
      if (student_key(row) == h.student) lines.push_back(row.line());
    }
    if (!bytes->missing && !roster_without_rows(bytes->bytes, lines))
      throw std::runtime_error(r + ": as linhas do aluno não podem ser tiradas sem mudar as outras; nada foi apagado");
    rosters.push_back(r);
  }
  for (const fs::path& d : h.session_dirs) sessions.push_back(d.string());
  // A kept test is a file the same step removes.
  for (const fs::path& f : h.kept_tests) sessions.push_back(f.string());
  summary.kept_tests = static_cast<int>(h.kept_tests.size());
  summary.archives = static_cast<int>(files.size());
  summary.codes = static_cast<int>(h.coded.size());
  summary.lab_sittings = static_cast<int>(h.lab_sittings.size());
  summary.session_dirs = static_cast<int>(h.session_dirs.size());
  journal["arquivos"] = files;
  journal["cadastros"] = rosters;
  journal["sessoes"] = sessions;
  journal["resumo"] = {{"arquivos", summary.archives},
                       {"linhas_do_cadastro", summary.roster_rows},
                       {"codigos", summary.codes},
                       {"sessoes_registradas", summary.lab_sittings},
                       {"pastas_de_sessao", summary.session_dirs},
                       {"testes_guardados", summary.kept_tests}};
  if (seam) seam(0);
  write_private_file(state / tool_state::kJournal, journal.dump(1) + "\n");
  carry_out(state, journal, seam);
  return summary;
}

bool finish_pending_erasure(const fs::path& dir, const ErasureSeam& seam) {
  const fs::path state = tool_state_directory(dir);
  const fs::path file = state / tool_state::kJournal;
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  const FileLock lock(state / kErasureLock);
  const auto text = read_text(file);
  if (!text) return false;  // finished meanwhile by another run
  const json journal = json::parse(*text, nullptr, false);
  if (!journal.is_object()) throw std::runtime_error(file.string() + ": o diário de uma exclusão está ilegível");
  carry_out(state, journal, seam);
  return true;
}

std::vector<LeftOutput> outputs_still_holding(const StudentHoldings& h) {
  std::vector<LeftOutput> out;
  for (const OutputEntry& e : h.outputs) {
    if (e.path == "-") continue;
    if (e.subcommand == "envia") {
      const bool seen =
          std::any_of(out.begin(), out.end(), [&](const LeftOutput& l) { return l.entry.path == e.path; });
      if (!seen) out.push_back({e, true, true});
      continue;
    }
    std::string now;
    try {
      now = sha256_of_file(e.path);
    } catch (const std::exception&) {
      continue;  // gone, or out of reach
    }
    const auto same = std::find_if(out.begin(), out.end(), [&](const LeftOutput& l) { return l.entry.path == e.path; });
    if (same == out.end()) {
      out.push_back({e, now == e.sha256});
    } else if (now == e.sha256) {
      *same = {e, true};
    }
  }
  return out;
}

int retention_cutoff(int this_year, int years) { return this_year - years; }

namespace {

// The school year a roster row with no test counts in: its `ano`, else the
// year its directory is named for, else the year its roster last changed.
int year_of_row_alone(const SchoolDirectory& d, const RosterRow& row) {
  if (const auto year = row.school_year()) return year->last;
  if (const auto year = parse_school_year(d.label)) return year->last;
  std::error_code ec;
  const auto changed = fs::last_write_time(d.roster_file, ec);
  if (ec) return 0;  // unknown: as old as can be, so it is never kept for ever
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(changed));
  std::tm local{};
  localtime_r(&when, &local);
  return local.tm_year + 1900;
}

// The calendar year a file last changed; 0 when unknown.
int year_changed(const fs::path& file) {
  std::error_code ec;
  const auto changed = fs::last_write_time(file, ec);
  if (ec) return 0;
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(changed));
  std::tm local{};
  localtime_r(&when, &local);
  return local.tm_year + 1900;
}

// The tests kept to resume (the lab's logs, the form's answers), each with
// its student and the year it last changed: a student's data like a test.
std::vector<std::pair<std::string, int>> kept_tests_by_student(const School& school) {
  std::map<std::string, std::string> row_of_archive;  // archive key -> student
  for (const SchoolDirectory& d : school.directories) {
    for (const RosterRow& row : d.roster.rows) row_of_archive.emplace(archive_key(row.archive()), student_key(row));
  }
  std::vector<std::pair<std::string, int>> out;
  const fs::path state = tool_state_directory(school.top);
  for (const auto& [folder, extension] :
       {std::pair{tool_state::kProgress, ".log"}, {tool_state::kFormAnswers, ".json"}}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(state / folder, ec)) {
      if (!e.is_regular_file(ec) || e.path().extension() != extension) continue;
      const std::optional<std::string> key = student_from_state_file(e.path());
      if (!key) continue;
      const auto row = row_of_archive.find(*key);
      out.emplace_back(row != row_of_archive.end() ? row->second : "arquivo:" + *key, year_changed(e.path()));
    }
  }
  return out;
}

}  // namespace

PastRetention past_retention(const School& school, int year) {
  std::map<std::string, std::pair<int, int>> last;  // student -> last year, tests
  for (const SchoolSitting& s : school.sittings) {
    auto& [end, tests] = last[s.student];
    end = std::max(end, s.year.last);
    ++tests;
  }
  // A student the roster names but who never sat a test is due all the same.
  std::map<std::string, int> rows_alone;  // student -> the latest year of their rows
  for (const SchoolDirectory& d : school.directories) {
    for (const RosterRow& row : d.roster.rows) {
      const std::string student = student_key(row);
      if (last.count(student) != 0) continue;
      const int row_year = year_of_row_alone(d, row);
      const auto [at, added] = rows_alone.emplace(student, row_year);
      if (!added) at->second = std::max(at->second, row_year);
    }
  }
  for (const auto& [student, row_year] : rows_alone) last.emplace(student, std::pair{row_year, 0});
  // A test kept to resume is the student's latest: due by the year it last changed.
  for (const auto& [student, kept_year] : kept_tests_by_student(school)) {
    auto& seen = last.try_emplace(student, std::pair{kept_year, 0}).first->second;
    seen.first = std::max(seen.first, kept_year);
  }
  PastRetention out;
  for (const auto& [student, seen] : last) {
    if (seen.first >= year) continue;
    out.students.push_back(student);
    out.tests += seen.second;
  }
  return out;
}

namespace {

struct Kind {
  std::string code, what, category;
  std::vector<std::string> where;
  std::optional<std::time_t> since;
  std::size_t count = 0;
};

std::optional<std::time_t> modified(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

void earliest(std::optional<std::time_t>& since, std::optional<std::time_t> when) {
  if (when && (!since || *when < *since)) since = when;
}

std::vector<Kind> kinds_held(const School& school) {
  const fs::path state = tool_state_directory(school.top);
  Kind answers{"respostas", "as respostas de cada teste (180 questões e 30 de estudo)", "comum", {}, {}, 0};
  Kind results{"resultados", "os resultados de cada teste: profissões, pontos, avaliação", "comum", {}, {}, 0};
  Kind names{"nomes", "os nomes dos alunos e os números da escola (id)", "comum", {}, {}, 0};
  Kind groups{"turmas", "as turmas e os anos escolares", "comum", {}, {}, 0};
  Kind notes{"observacoes", "as observações do cadastro", "comum", {}, {}, 0};
  Kind version{"versao_do_teste",
               "a versão do teste que cada aluno usou: a acessível diz algo de uma deficiência (dado de categoria "
               "especial, sobre a saúde)",
               "especial",
               {},
               {},
               0};
  Kind births{"nascimento", "o ano de nascimento (nunca a data)", "comum", {}, {}, 0};
  Kind codes{
      "codigos_do_laboratorio", "os códigos do laboratório, guardados só como hashes com chave", "comum", {}, {}, 0};
  Kind sittings{"sessoes_do_laboratorio",
                "o registro das sessões do laboratório: início, fim, arquivos, versão",
                "comum",
                {},
                {},
                0};
  for (const SchoolDirectory& d : school.directories) {
    if (!d.archives.empty()) {
      answers.where.push_back(d.dir.string() + "/*.krk");
      results.where.push_back(d.dir.string() + "/*.krk");
    }
    if (d.has_roster) {
      for (Kind* k : {&names, &groups, &notes, &version}) k->where.push_back(d.roster_file.string());
      for (Kind* k : {&names, &groups, &notes, &version}) earliest(k->since, modified(d.roster_file));
    }
    for (const RosterRow& row : d.roster.rows) {
      names.count += !row.name().empty() || !row.id().empty();
      groups.count += !row.group().empty() || !row.year().empty();
      notes.count += !row.notes().empty();
      version.count += row.accessible().has_value();
      births.count += row.birth_year().has_value();
    }
    if (d.has_roster && std::any_of(d.roster.rows.begin(), d.roster.rows.end(),
                                    [](const RosterRow& row) { return row.birth_year().has_value(); })) {
      births.where.push_back(d.roster_file.string());
      earliest(births.since, modified(d.roster_file));
    }
  }
  for (const SchoolSitting& s : school.sittings) {
    earliest(answers.since, s.date);
    earliest(results.since, s.date);
    ++answers.count;
    ++results.count;
  }
  if (fs::exists(state / tool_state::kCodes)) {
    codes.where.push_back((state / tool_state::kCodes).string());
    earliest(codes.since, modified(state / tool_state::kCodes));
    try {
      codes.count = codes_document(state)["codigos"].size();
    } catch (const std::exception&) {
    }
  }
  if (const auto text = read_text(state / tool_state::kSittings)) {
    sittings.where.push_back((state / tool_state::kSittings).string());
    version.where.push_back((state / tool_state::kSittings).string());
    for (const std::string& line : lines_of(*text)) {
      const json doc = json::parse(line, nullptr, false);
      if (!doc.is_object()) continue;
      ++sittings.count;
      ++version.count;
      if (doc.contains("inicio") && doc["inicio"].is_string()) {
        if (const auto d = parse_local_date(doc["inicio"].get<std::string>().substr(0, 16)))
          earliest(sittings.since, d->when);
      }
    }
    earliest(version.since, sittings.since);
  }
  if (fs::is_directory(state / tool_state::kSessions))
    sittings.where.push_back((state / tool_state::kSessions).string() + "/");
  Kind kept{"testes_guardados",
            "as respostas de testes pela metade, guardadas para continuar (do terminal e da versão acessível)",
            "comum",
            {},
            {},
            0};
  for (const std::string_view folder : {tool_state::kProgress, tool_state::kFormAnswers}) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(state / folder, ec)) {
      if (!e.is_regular_file(ec)) continue;
      if (kept.where.empty() || kept.where.back() != (state / folder).string() + "/")
        kept.where.push_back((state / folder).string() + "/");
      ++kept.count;
      earliest(kept.since, modified(e.path()));
    }
  }
  // Said only where a roster holds it, so that older rosters' inventory stays as it was.
  if (births.count == 0) return {answers, results, names, groups, notes, version, codes, sittings, kept};
  return {answers, results, names, groups, births, notes, version, codes, sittings, kept};
}

}  // namespace

std::string inventory_json(const School& school, std::optional<int> retention, int this_year) {
  json doc;
  doc["diretorio"] = school.top.string();
  doc["alunos"] = school_students(school).size();
  doc["testes"] = school.sittings.size();
  json kinds = json::array();
  for (const Kind& k : kinds_held(school)) {
    kinds.push_back({{"dado", k.code},
                     {"descricao", k.what},
                     {"categoria", k.category},
                     {"onde", k.where},
                     {"desde", k.since ? json(date_text(*k.since, false)) : json(nullptr)},
                     {"quantos", k.count}});
  }
  doc["dados"] = kinds;
  const std::vector<OutputEntry> outputs = read_outputs_log(school.top);
  json list = json::array();
  std::map<std::string, int> by_command;
  for (const OutputEntry& e : outputs) {
    list.push_back({{"hora", e.time},
                    {"caminho", e.path},
                    {"subcomando", e.subcommand},
                    {"alunos", e.students.size()},
                    {"sha256", e.sha256}});
    ++by_command[e.subcommand];
  }
  doc["saidas"] = {{"registro", (tool_state_directory(school.top) / tool_state::kOutputsLog).string()},
                   {"total", outputs.size()},
                   {"por_subcomando", by_command},
                   {"lista", list}};
  if (retention) {
    const int cutoff = retention_cutoff(this_year, *retention);
    const PastRetention past = past_retention(school, cutoff);
    doc["retencao"] = {
        {"anos", *retention}, {"antes_de", cutoff}, {"alunos", past.students.size()}, {"testes", past.tests}};
  } else {
    doc["retencao"] = nullptr;
  }
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<std::string> inventory_lines(const School& school, std::optional<int> retention, int this_year) {
  std::vector<std::string> out;
  out.push_back("Dados pessoais mantidos em " + school.top.string());
  out.push_back("  " + std::to_string(school_students(school).size()) + " alunos, " +
                std::to_string(school.sittings.size()) + " testes");
  for (const Kind& k : kinds_held(school)) {
    out.push_back("");
    out.push_back(k.what + (k.category == "especial" ? " [categoria especial]" : ""));
    if (k.where.empty()) {
      out.push_back("  nada guardado");
      continue;
    }
    for (const std::string& w : k.where) out.push_back("  em " + w);
    out.push_back("  " + std::to_string(k.count) + (k.count == 1 ? " registro" : " registros") +
                  (k.since ? ", desde " + day_first_date_text(*k.since, false) : ""));
  }
  const std::vector<OutputEntry> outputs = read_outputs_log(school.top);
  out.push_back("");
  out.push_back("Saídas feitas com dados de alunos: " + std::to_string(outputs.size()) + " (registro " +
                (tool_state_directory(school.top) / tool_state::kOutputsLog).string() + ")");
  for (const OutputEntry& e : outputs)
    out.push_back("  " + e.time + "  " + e.subcommand + "  " + e.path + "  " + std::to_string(e.students.size()) +
                  (e.students.size() == 1 ? " aluno" : " alunos"));
  out.push_back("");
  if (retention) {
    const int cutoff = retention_cutoff(this_year, *retention);
    const PastRetention past = past_retention(school, cutoff);
    out.push_back("Retenção de " + std::to_string(*retention) + " anos: " + std::to_string(past.students.size()) +
                  " alunos (" + std::to_string(past.tests) + " testes) com o último teste antes de " +
                  std::to_string(cutoff) + " seriam apagados");
  } else {
    out.push_back("Retenção: não definida (\"retencao_anos\" em " +
                  (tool_state_directory(school.top) / tool_state::kSettings).string() + ")");
  }
  return out;
}

std::string subject_access_pdf(const std::vector<std::string>& lines) {
  std::string out;
  PdfWriter pdf(out, {.title = "Dados mantidos pela escola sobre o aluno"});
  pdf.set_footer("Dados mantidos pela escola sobre o aluno — página ");
  bool first = true;
  for (const std::string& line : lines) {
    if (line.empty()) {
      pdf.skip(6);
      continue;
    }
    const bool heading = first || (line[0] != ' ' && line.rfind("Gerado", 0) != 0);
    pdf.paragraph(visible_text(line), first ? 14 : heading ? 11 : 9, heading, 0, 2);
    first = false;
  }
  pdf.finish();
  return out;
}

}  // namespace voctest::reports
