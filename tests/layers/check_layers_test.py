"""The layers' check names each include that crosses a wrong arrow.

  check_layers_test.py BUILD_DIR [CMAKE]   (BUILD_DIR: the project's configured build tree)
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent.parent
CHECK = PROJECT / "scripts" / "check_layers.py"
BUILD = None
CMAKE = "cmake"


def run(build, root, *extra):
    return subprocess.run([sys.executable, str(CHECK), str(build), str(root), "--cmake", CMAKE, *extra],
                          capture_output=True, text=True)


def write_reply(build, root, targets):
    """A file API reply as CMake writes it, for targets given as
    (name, [sources relative to root], [include roots relative to root])."""
    reply = build / ".cmake/api/v1/reply"
    reply.mkdir(parents=True)
    (build / ".cmake/api/v1/query").mkdir(parents=True)
    (build / ".cmake/api/v1/query/codemodel-v2").write_text("")
    entries = []
    for n, (name, srcs, incs) in enumerate(targets):
        target = {"name": name, "id": f"{name}::@{n}", "type": "STATIC_LIBRARY",
                  "sources": [{"path": s} for s in srcs],
                  "compileGroups": [{"includes": [{"path": str(root / i)} for i in incs]}]}
        (reply / f"target-{name}.json").write_text(json.dumps(target))
        entries.append({"name": name, "jsonFile": f"target-{name}.json"})
    codemodel = {"paths": {"source": str(root), "build": str(build)}, "configurations": [{"targets": entries}]}
    (reply / "codemodel-v2-0.json").write_text(json.dumps(codemodel))
    index = {"reply": {"codemodel-v2": {"jsonFile": "codemodel-v2-0.json"}}}
    (reply / "index-2000-01-01T00-00-00-0000.json").write_text(json.dumps(index))


# A small house: base, scoring on base, common on base, and a program on
# common and scoring whose executable also has the terminal.
HOUSE = [
    ("base", ["base/files.cpp"], ["base/include"]),
    ("scoring", ["scoring/ranking.cpp"], ["scoring/include", "base/include"]),
    ("common", ["common/console.cpp"], ["common/include", "base/include"]),
    ("common_terminal", ["common/platform/terminal.cpp"],
     ["common/platform/include", "common/include", "base/include"]),
    ("evaluation", ["evaluation/driver.cpp"],
     ["evaluation/include", "common/include", "scoring/include", "base/include"]),
    ("dalvo2", ["evaluation/main.cpp"],
     ["evaluation/include", "common/platform/include", "common/include", "scoring/include", "base/include"]),
]
HEADERS = ["base/include/base/files.h", "scoring/include/scoring/ranking.h", "common/include/common/keys.h",
           "common/platform/include/common/platform/terminal.h", "evaluation/include/evaluation/driver.h"]


class CheckLayers(unittest.TestCase):
    def house(self, files, table=None):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = pathlib.Path(scratch.name) / "src"
        for name in HEADERS + [s for _, srcs, _ in HOUSE for s in srcs]:
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text("")
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        if table is not None:
            (root / "DEVELOPING.md").write_text(table)
        build = pathlib.Path(scratch.name) / "build"
        write_reply(build, root, HOUSE)
        return build, root

    def test_the_project_crosses_no_wrong_arrow(self):
        if BUILD is None:
            self.skipTest("no build tree given")
        result = run(BUILD, PROJECT)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)

    def test_each_wrong_include_is_named_by_file_and_line(self):
        cases = [
            # (file, its text, the fault expected, or None)
            ("scoring/ranking.cpp", '#include "scoring/ranking.h"\n#include "common/keys.h"\n',
             'scoring/ranking.cpp:2: layer scoring includes "common/keys.h" of layer common'),
            ("scoring/ranking.cpp", '#include <common/keys.h>\n',
             'scoring/ranking.cpp:1: layer scoring includes "common/keys.h" of layer common'),
            ("scoring/ranking.cpp", '#include "../common/include/common/keys.h"\n',
             'scoring/ranking.cpp:1: includes "../common/include/common/keys.h" by a relative path out of its folder'),
            ("base/include/base/files.h", '#include "scoring/ranking.h"\n',
             'base/include/base/files.h:1: layer base includes "scoring/ranking.h" of layer scoring'),
            ("common/console.cpp", '#include "common/platform/terminal.h"\n',
             'common/console.cpp:1: layer common includes "common/platform/terminal.h" of layer common/platform'),
            ("common/console.cpp", '#include "platform/include/common/platform/terminal.h"\n',
             'common/console.cpp:1: layer common includes "platform/include/common/platform/terminal.h" '
             'of layer common/platform from beside it'),
            ("evaluation/driver.cpp", '#include "common/platform/terminal.h"\n',
             'evaluation/driver.cpp:1: layer evaluation includes "common/platform/terminal.h" of layer common/platform'),
            ("evaluation/driver.cpp", '#include "nowhere/thing.h"\n',
             'evaluation/driver.cpp:1: includes "nowhere/thing.h", which is in no layer'),
            ("unknown/x.cpp", "int x;\n", "unknown/x.cpp:1: not in any layer of the build"),
            ("scoring/stray.cpp", "int x;\n", None),
            ("evaluation/main.cpp", '#include "common/platform/terminal.h"\n#include <vector>\n', None),
            ("evaluation/driver.cpp", '#include "evaluation/driver.h"\n#include "scoring/ranking.h"\n'
             '#include "base/files.h"\n#include <base/files.h>\n', None),
            ("evaluation/private.h", '#include "scoring/ranking.h"\n', None),
            ("tests/scoring/x_test.cpp", '#include "common/console.h"\n', None),
        ]
        for name, text, fault in cases:
            with self.subTest(name=name, text=text):
                build, root = self.house({name: text})
                result = run(build, root)
                if fault is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                else:
                    self.assertEqual((result.returncode, result.stdout), (1, fault + "\n"))

    def test_the_table_of_developing_says_what_the_build_links(self):
        head = "| folder | library | what it holds | links |\n|---|---|---|---|\n"
        rows = {
            "base": "| `base/` | `base` | files | nothing of ours |\n",
            "scoring": "| `scoring/` | `scoring` | ranks | base |\n",
            "common": "| `common/` | `common` | console | base |\n",
            "common/platform": "| `common/platform/` | `common_terminal` | terminal | common |\n",
            "evaluation": "| `evaluation/` | `evaluation` → `dalvo2` | screens | common, scoring; dalvo2 also common_terminal |\n",
        }
        build, root = self.house({}, head + "".join(rows.values()))
        self.assertEqual((run(build, root).returncode, run(build, root).stdout), (0, ""))
        cases = [
            ("evaluation", "| `evaluation/` | `evaluation` → `dalvo2` | screens | common |\n",
             "DEVELOPING.md:7: evaluation/ links common/platform, scoring more and nothing less than the row says"),
            ("scoring", "| `scoring/` | `scoring` | ranks | base, common |\n",
             "DEVELOPING.md:4: scoring/ links nothing more and common less than the row says"),
            ("common", "", "DEVELOPING.md:1: no row for the layer common/\n"
             "DEVELOPING.md:5: common/platform/ links base more and nothing less than the row says"),
        ]
        for layer, row, fault in cases:
            with self.subTest(row=row):
                text = head + "".join(row if k == layer else v for k, v in rows.items())
                build, root = self.house({}, text)
                result = run(build, root)
                self.assertEqual((result.returncode, result.stdout), (1, fault + "\n"))

    def test_every_product_header_is_in_tidys_header_filter(self):
        config = (PROJECT / ".clang-tidy").read_text()
        pattern = re.search(r"^HeaderFilterRegex:\s*'([^']*)'", config, re.M).group(1)
        listed = subprocess.run(["git", "-C", str(PROJECT), "ls-files", "*.h"], capture_output=True, text=True,
                                check=True).stdout.split()
        headers = [h for h in listed if not h.startswith(("tests/", "bench/"))]
        self.assertGreater(len(headers), 100)
        missed = [h for h in headers if not re.search(pattern, str(PROJECT / h))]
        self.assertEqual(missed, [])
        for system in ["/usr/include/c++/12/vector", "/usr/include/boost/beast/websocket/stream.hpp",
                       "/usr/include/nlohmann/json.hpp", "/usr/include/gtest/gtest.h"]:
            self.assertIsNone(re.search(pattern, system), system)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = pathlib.Path(sys.argv.pop(1))
    if len(sys.argv) > 1:
        CMAKE = sys.argv.pop(1)
    unittest.main()
