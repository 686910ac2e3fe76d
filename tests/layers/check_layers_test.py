"""The layers' check names each include that crosses a wrong arrow."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE.parent.parent / "scripts" / "check_layers.py"


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def tree(self, files):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = pathlib.Path(scratch.name)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return root

    def test_the_project_crosses_no_wrong_arrow(self):
        result = run(HERE.parent.parent)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)

    def test_each_wrong_include_is_named_by_file_and_line(self):
        cases = [
            # (file, its text, the fault expected, or None)
            ("scoring/ranking.cpp", '#include "scoring/ranking.h"\n#include "common/keys.h"\n',
             'scoring/ranking.cpp:2: layer scoring includes "common/keys.h" of layer common'),
            ("reports/export.cpp", '#include "evaluation/results_screen.h"\n',
             'reports/export.cpp:1: layer reports includes "evaluation/results_screen.h" of layer evaluation'),
            ("school/roster.cpp", '#include "reports/archive_report.h"\n',
             'school/roster.cpp:1: layer school includes "reports/archive_report.h" of layer reports'),
            ("form/form_pages.cpp", '#include "panel/panel_pages.h"\n',
             'form/form_pages.cpp:1: layer form includes "panel/panel_pages.h" of layer web/panel'),
            ("base/include/base/files.h", '#include "content/catalogue.h"\n',
             'base/include/base/files.h:1: layer base includes "content/catalogue.h" of layer content'),
            ("questionnaire/start_menu.cpp", '#include "evaluation/archive_dialog.h"\n',
             'questionnaire/start_menu.cpp:1: layer questionnaire includes "evaluation/archive_dialog.h" of layer evaluation'),
            ("common/console.cpp", '#include "common/platform/terminal.h"\n',
             'common/console.cpp:1: layer common includes "common/platform/terminal.h" of layer common/platform'),
            ("evaluation/main.cpp", '#include "common/platform/terminal.h"\n', None),
            ("web/panel/panel_pages.cpp", '#include "school/roster.h"\n#include "scoring/reasons.h"\n', None),
            ("counsellor/commands/painel.cpp", '#include "panel/panel_server.h"\n', None),
            ("tests/scoring/x_test.cpp", '#include "common/console.h"\n', None),
            ("network/school_tests.cpp", '#include "reports/archive_report.h"\n', None),
            ("counsellor/commands/envia.cpp", '#include "network/sending.h"\n', None),
            ("counsellor/commands/lista.cpp", '#include "network/sending.h"\n',
             'counsellor/commands/lista.cpp:1: layer counsellor includes "network/sending.h" of layer network'),
            ("reports/export.cpp", '#include "network/sending.h"\n',
             'reports/export.cpp:1: layer reports includes "network/sending.h" of layer network'),
        ]
        for name, text, fault in cases:
            with self.subTest(name=name):
                result = run(self.tree({name: text}))
                if fault is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                else:
                    self.assertEqual((result.returncode, result.stdout), (1, fault + "\n"))

    def test_a_folder_outside_every_layer_is_named(self):
        result = run(self.tree({"unknown/x.cpp": "int x;\n"}))
        self.assertEqual((result.returncode, result.stdout), (1, "unknown/x.cpp:1: not in any layer of the matrix\n"))


if __name__ == "__main__":
    unittest.main()
