#!/usr/bin/env python3
"""The entry-guard check on small sources: each form it must accept or refuse."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_entry_guards as g  # noqa: E402


def found(source, names):
    """{name: [guarded, ...]} for the definitions of names in source."""
    text = g.blank_out(source)
    out = {}
    for token, at, j in g.definitions(text):
        if "##" in token:
            pat = g.pattern_of(token, g.macro_params(text, at))
            hits = [n for n in names if pat.match(n)]
        else:
            hits = [token] if token in names else []
        for n in hits:
            out.setdefault(n, []).append(g.guarded(text, j))
    return out


GUARDED = "int f(int a)\ntry {\n    return a;\n} catch (...) {\n    return qx::c_entry_failed();\n}\n"


class Forms(unittest.TestCase):
    def test_table(self):
        cases = [
            ("guarded", GUARDED, {"f": [True]}),
            ("plain body", "int f(int a)\n{\n    return a;\n}\n", {"f": [False]}),
            ("handler without the helper",
             "int f(void)\ntry {\n    return 0;\n} catch (...) {\n    return -1;\n}\n", {"f": [False]}),
            ("only some exceptions",
             "int f(void)\ntry {\n    return 0;\n} catch (const std::bad_alloc &) {\n"
             "    return qx::c_entry_failed();\n}\n", {"f": [False]}),
            ("a second handler after catch (...)",
             GUARDED.rstrip("\n") + " catch (int) {\n    return 1;\n}\n", {"f": [False]}),
            ("try inside the body only",
             "int f(void)\n{\n    try {\n        return 0;\n    } catch (...) {\n"
             "        return qx::c_entry_failed();\n    }\n}\n", {"f": [False]}),
            ("calls and declarations are not definitions",
             "int f(int a);\nint g(void)\n{\n    if (f(1)) {\n        return f(2);\n    }\n    return 0;\n}\n",
             {}),
            ("a wide character literal before the end",
             "int f(wchar_t *c)\ntry {\n    if (*c == L'/')\n        *c = L'\\\\';\n    return 0;\n"
             "} catch (...) {\n    return qx::c_entry_failed(1);\n}\n", {"f": [True]}),
            ("braces in strings and comments",
             "int f(void)\ntry {\n    const char *s = \"}\"; // }\n    return s[0];\n} catch (...) {\n"
             "    /* { */ return qx::c_entry_failed();\n}\n", {"f": [True]}),
            ("digit separators", "int f(void)\ntry {\n    return 1'000;\n} catch (...) {\n"
             "    return qx::c_entry_failed();\n}\n", {"f": [True]}),
        ]
        for name, source, want in cases:
            with self.subTest(name):
                self.assertEqual(found(source, {"f"}), want)

    def test_token_pasted_definitions(self):
        source = ("#define MAKE(suffix, t) \\\n"
                  "    int u_##suffix##_alloc(t *a) \\\n"
                  "    try { \\\n"
                  "        return 0; \\\n"
                  "    } catch (...) { \\\n"
                  "        return qx::c_entry_failed(); \\\n"
                  "    } \\\n"
                  "    void u_##suffix##_free(t *a) \\\n"
                  "    { \\\n"
                  "    }\n")
        got = found(source, {"u_x_alloc", "u_y_alloc", "u_x_free", "v_x_alloc"})
        self.assertEqual(got, {"u_x_alloc": [True], "u_y_alloc": [True], "u_x_free": [False]})


if __name__ == "__main__":
    unittest.main()
