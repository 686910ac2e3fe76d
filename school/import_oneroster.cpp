// OneRoster 1.1 in CSV: a zip of manifest.csv, orgs.csv, users.csv,
// classes.csv and enrollments.csv, as many learning platforms and school
// data services write it. Read from memory through minizip.

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/text.h"
#include "import_common.h"
#include "school/roster_import.h"

namespace voctest::school {

using namespace import_detail;

namespace {

struct Memory {
  std::string_view bytes;
  std::size_t at = 0;
};

voidpf ZCALLBACK open_memory(voidpf opaque, const void* /*name*/, int /*mode*/) { return opaque; }
uLong ZCALLBACK read_memory(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<Memory*>(stream);
  const std::size_t n = std::min<std::size_t>(size, m->bytes.size() - m->at);
  std::memcpy(buf, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK write_memory(voidpf /*opaque*/, voidpf /*stream*/, const void* /*buf*/, uLong /*size*/) { return 0; }
ZPOS64_T ZCALLBACK tell_memory(voidpf /*opaque*/, voidpf stream) { return static_cast<Memory*>(stream)->at; }
long ZCALLBACK seek_memory(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<Memory*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = m->at;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = m->bytes.size();
  if (offset > m->bytes.size() - std::min<ZPOS64_T>(base, m->bytes.size())) return -1;
  m->at = static_cast<std::size_t>(base + offset);
  return 0;
}
int ZCALLBACK close_memory(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }
int ZCALLBACK error_memory(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }

// The files of the zip by name, at most 64 MB in all (a zip that unpacks
// to more is refused, as a roster is); nothing when the bytes are not a
// zip that can be read.
std::optional<std::map<std::string, std::string>> zip_files(std::string_view bytes, std::string& error) {
  constexpr std::size_t kLimit = 64u << 20;
  Memory memory{bytes};
  zlib_filefunc64_def io{open_memory, read_memory,  write_memory, tell_memory,
                         seek_memory, close_memory, error_memory, &memory};
  unzFile zip = unzOpen2_64("export.zip", &io);
  if (!zip) {
    error = "o zip não pode ser lido";
    return std::nullopt;
  }
  std::map<std::string, std::string> files;
  std::size_t total = 0;
  for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > kLimit - total || unzOpenCurrentFile(zip) != UNZ_OK) {
      unzClose(zip);
      error = "o zip não pode ser lido";
      return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int got =
        content.empty() ? 0 : unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    const int closed = unzCloseCurrentFile(zip);
    if (got < 0 || static_cast<std::size_t>(got) != content.size() || closed != UNZ_OK) {
      unzClose(zip);
      error = std::string("o arquivo ") + name + " do zip está danificado";
      return std::nullopt;
    }
    total += content.size();
    files[name] = std::move(content);
  }
  unzClose(zip);
  return files;
}

// "09" (a grade of the CEDS list) as a Brazilian grade.
std::string grade_of(std::string_view code) {
  const std::string_view c = base::trimmed(code);
  if (c.size() != 2 || c[0] < '0' || c[0] > '1' || c[1] < '0' || c[1] > '9') return {};
  const int n = (c[0] - '0') * 10 + (c[1] - '0');
  if (n >= 1 && n <= 9) return std::to_string(n) + ".º ano";
  if (n >= 10 && n <= 12) return std::to_string(n - 9) + ".ª série";
  return {};
}

}  // namespace

ImportRead read_oneroster(std::string_view zip_bytes) {
  std::string error;
  const auto files = zip_files(zip_bytes, error);
  if (!files) return {{}, "linha 1: " + error};
  for (const char* needed : {"manifest.csv", "orgs.csv", "users.csv", "classes.csv", "enrollments.csv"}) {
    if (!files->count(needed))
      return {{}, std::string("linha 1: o zip não é um OneRoster 1.1 em CSV: falta ") + needed};
  }
  std::map<std::string, CsvTable> tables;
  std::vector<std::string> notices;
  for (const char* name : {"manifest.csv", "users.csv", "classes.csv", "enrollments.csv"}) {
    const ImportText text = import_text(files->at(name));
    if (text.problem) return {{}, std::string(name) + ", " + *text.problem};
    if (text.notice) notices.push_back(std::string(name) + ": " + *text.notice);
    auto table = read_csv(text.text, error);
    if (!table) return {{}, std::string(name) + ", " + error};
    tables[name] = std::move(*table);
  }
  const CsvTable& manifest = tables["manifest.csv"];
  const int property = column_of(manifest, {"propertyName"});
  const int value = column_of(manifest, {"value"});
  std::string version;
  for (const CsvRecord& r : manifest.rows) {
    if (field(r, property) == "oneroster.version") version = field(r, value);
  }
  if (version != "1.1")
    return {{}, "manifest.csv: oneroster.version é \"" + version + "\"; este programa lê o OneRoster 1.1"};

  const CsvTable& classes = tables["classes.csv"];
  const int class_id = column_of(classes, {"sourcedId"});
  const int title = column_of(classes, {"title"});
  const int class_type = column_of(classes, {"classType"});
  std::map<std::string, std::pair<std::string, bool>> class_of;  // title, homeroom
  bool any_homeroom = false;
  for (const CsvRecord& r : classes.rows) {
    const bool homeroom = field(r, class_type) == "homeroom";
    any_homeroom |= homeroom;
    class_of[field(r, class_id)] = {field(r, title), homeroom};
  }
  const CsvTable& users = tables["users.csv"];
  const int user_id = column_of(users, {"sourcedId"});
  const int role = column_of(users, {"role"});
  const int given = column_of(users, {"givenName"});
  const int family = column_of(users, {"familyName"});
  const int grades = column_of(users, {"grades"});
  std::map<std::string, const CsvRecord*> students;
  for (const CsvRecord& r : users.rows) {
    if (field(r, role) == "student") students[field(r, user_id)] = &r;
  }
  const CsvTable& enrollments = tables["enrollments.csv"];
  const int e_class = column_of(enrollments, {"classSourcedId"});
  const int e_user = column_of(enrollments, {"userSourcedId"});
  const int e_role = column_of(enrollments, {"role"});
  ImportedExport data;
  data.source = "OneRoster 1.1";
  data.dropped = unused_columns(users, {user_id, role, given, family, grades});
  for (std::string& d : data.dropped) d = "users.csv " + d;
  for (const CsvRecord& r : enrollments.rows) {
    if (field(r, e_role) != "student") continue;
    const auto user = students.find(field(r, e_user));
    const auto group = class_of.find(field(r, e_class));
    if (user == students.end())
      return {{},
              "enrollments.csv, linha " + std::to_string(r.line) + ": aluno " + field(r, e_user) +
                  " que users.csv não tem"};
    if (group == class_of.end())
      return {{},
              "enrollments.csv, linha " + std::to_string(r.line) + ": turma " + field(r, e_class) +
                  " que classes.csv não tem"};
    // A student has a class per subject; the homeroom, where there is one, is the class.
    if (any_homeroom && !group->second.second) continue;
    ImportedStudent s;
    s.line = r.line;
    s.id = "oneroster:" + user->first;
    s.name = field(*user->second, given) + " " + field(*user->second, family);
    s.name = std::string(base::trimmed(s.name));
    s.group = group->second.first;
    s.grade = grade_of(field(*user->second, grades));
    data.students.push_back(std::move(s));
  }
  data.notices = std::move(notices);
  return finished(std::move(data));
}

}  // namespace voctest::school
