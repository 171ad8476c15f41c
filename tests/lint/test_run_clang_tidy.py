"""run_clang_tidy.py over a small tree with the project's .clang-tidy: a clean file
passes although its compile command carries a GCC-only flag and -Werror; a finding
fails the run and names the file, the line and the check; a header's finding is
printed once for the two files that include it; a folder not asked for is not
checked; a file clang cannot compile fails the run.

Run by CTest with QX_TOOLS (the tools folder), QX_SOURCE_DIR and CLANG_TIDY."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["QX_TOOLS"], "run_clang_tidy.py")
CONFIG = os.path.join(os.environ["QX_SOURCE_DIR"], ".clang-tidy")

CLEAN = "#include <cstdio>\nint f(char *b) { return std::snprintf(b, 4, \"%d\", 1); }\n"
UNCHECKED = "#include <cstdio>\nvoid f(char *b)\n{\n    std::snprintf(b, 4, \"%d\", 1);\n}\n"
HEADER = "#include <cstdio>\ninline void g(char *b) { std::snprintf(b, 4, \"%d\", 2); }\n"


def run(tree, folders=("src",)):
    with tempfile.TemporaryDirectory() as root:
        shutil.copy(CONFIG, os.path.join(root, ".clang-tidy"))
        build = os.path.join(root, "build")
        os.makedirs(build)
        database = []
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            if path.endswith(".cpp"):
                database.append({"directory": build, "file": full,
                                 "command": f"/usr/bin/c++ -I{root}/src -fno-gnu-unique -Wall -Werror "
                                            f"-std=c++20 -o x.o -c {full}"})
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(database, f)
        p = subprocess.run([sys.executable, SCRIPT, "-j2", build, root, *folders],
                           capture_output=True, text=True)
        return p.returncode, p.stdout.replace(root + os.sep, "")


class RunClangTidy(unittest.TestCase):
    def test_clean_file_with_gcc_flags_passes(self):
        status, out = run({"src/a.cpp": CLEAN})
        self.assertEqual(status, 0, out)
        self.assertIn("1 files, 0 findings, 0 failures", out)

    def test_finding_fails_and_names_the_place(self):
        status, out = run({"src/a.cpp": CLEAN, "src/b.cpp": UNCHECKED})
        self.assertEqual(status, 1, out)
        self.assertIn("src/b.cpp:4:5: warning: the value returned by this function should be used "
                      "[cert-err33-c]", out)
        self.assertIn("2 files, 1 findings, 0 failures", out)

    def test_header_finding_once(self):
        tree = {"src/h.h": HEADER,
                "src/a.cpp": '#include "h.h"\n' + CLEAN,
                "src/b.cpp": '#include "h.h"\nint k() { return 0; }\n'}
        status, out = run(tree)
        self.assertEqual(status, 1, out)
        self.assertEqual(out.count("src/h.h:2:26: warning:"), 1, out)
        self.assertIn("2 files, 1 findings", out)

    def test_only_the_folders_asked_for(self):
        status, out = run({"src/a.cpp": CLEAN, "tests/t.cpp": UNCHECKED})
        self.assertEqual(status, 0, out)
        self.assertNotIn("tests/t.cpp", out)

    def test_file_that_does_not_compile_fails(self):
        status, out = run({"src/a.cpp": "int f( {\n"})
        self.assertEqual(status, 1, out)
        self.assertIn("src/a.cpp", out)


if __name__ == "__main__":
    unittest.main()
