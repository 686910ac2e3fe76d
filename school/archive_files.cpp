#include "school/archive_files.h"

#include <algorithm>
#include <system_error>

#include "base/state_record.h"
#include "school/text_match.h"

namespace voctest::school {

namespace fs = std::filesystem;

bool has_archive_extension(const std::string& name) {
  return name.size() > base::kArchiveExtension.size() &&
         fold_for_matching(name.substr(name.size() - base::kArchiveExtension.size())) == base::kArchiveExtension;
}

std::vector<fs::path> archive_files(const fs::path& dir) {
  struct Named {
    fs::path path;
    std::string name;
    std::string folded;  // once per name rather than at every comparison
  };
  std::vector<Named> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // As the programs list the directory: regular files only, links not followed.
    std::error_code ec;
    if (!has_archive_extension(name) || e.symlink_status(ec).type() != fs::file_type::regular) continue;
    files.push_back({e.path(), name, fold_for_matching(name)});
  }
  std::sort(files.begin(), files.end(), [](const Named& a, const Named& b) {
    const int order = compare_natural(a.folded, b.folded);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (Named& f : files) paths.push_back(std::move(f.path));
  return paths;
}

}  // namespace voctest::school
