#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::lab;
using namespace voctest;

namespace {

TEST(ClassStudents, TheRosterRowsThatNameAFileOfTheClassOnceEach) {
  TempDir dir;
  std::ofstream(dir.file("alunos.csv"), std::ios::binary) << "arquivo;nome;turma\r\n"
                                                             "Ana9A.krk;Ana Souza;9A\r\n"
                                                             "bruno9b;Bruno Lima;9B\r\n"
                                                             "../fora;Invasor;9A\r\n"
                                                             ".oculto;Oculto;9A\r\n"
                                                             "ana9a;Outra Ana;9A\r\n"
                                                             "carla9a;Carla Dias; 9a \r\n";
  const struct {
    const char* group;
    std::vector<std::string> students;
  } cases[] = {
      {"", {"ana9a", "bruno9b", "carla9a"}},
      {"9A", {"ana9a", "carla9a"}},
      {"9B", {"bruno9b"}},
      {"8A", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const lab::ClassStudent& s : lab::class_students(dir.path(), "", c.group)) got.push_back(s.student);
    EXPECT_EQ(got, c.students) << c.group;
  }
  const auto all = lab::class_students(dir.path(), "", "");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Ana Souza") << "the first row of a name";
  EXPECT_EQ(all[0].archive, "Ana9A.krk");
  EXPECT_EQ(all[0].stem, "Ana9A");
  EXPECT_TRUE(lab::class_students(dir.path() + "/nenhum", "", "").empty()) << "no roster, no students";
  EXPECT_THROW(lab::class_students(dir.path(), dir.file("falta.csv"), ""), std::runtime_error);
}

}  // namespace
