#!/usr/bin/env python3
"""Runs check-module-layers.py on small trees, each with one fault (or none), and checks what it
reports. Usage: check-module-layers-test.py"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-module-layers.py")

TABLE = """\
# comment lines and blank lines are not rows

base:
net: base bridge
app: base net  # a trailing comment
tests/app: bridge
tests/support: base
"""

# The tree every case starts from: it follows TABLE.
FILES = {
    "src/base/text.h": "#pragma once\n#include <string>\n",
    "src/net/socket.h": '#include "base/text.h"\n#include "bridge.h"\n',
    "src/net/socket.cpp": '#include "net/socket.h"\n#include "socket_private.h"\n',
    "src/net/socket_private.h": "#pragma once\n",
    "src/app/ui/window.cpp": '#include "net/socket.h"\n#include "app/main.h"\n',
    "src/app/main.h": '#include "base/text.h"\n',
    "tests/app/window_test.cpp": '#include "app/main.h"\n#include "net/socket.h"\n#include <bridge.h>\n'
                                 '#include "support/helper.h"\n',
    "tests/support/helper.h": '#include "base/text.h"\n',
    "bridge/include/bridge.h": "",
}


class CheckModuleLayersTest(unittest.TestCase):
    def run_checker(self, table=TABLE, changes=None):
        with tempfile.TemporaryDirectory() as root:
            files = dict(FILES)
            files.update(changes or {})
            files["module-layers.txt"] = table
            for path, text in files.items():
                if text is None:
                    continue
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            result = subprocess.run(
                [sys.executable, CHECKER, "--table", os.path.join(root, "module-layers.txt"),
                 "--src", os.path.join(root, "src"), "--tests", os.path.join(root, "tests"),
                 "--library", "bridge=" + os.path.join(root, "bridge", "include")],
                capture_output=True, text=True)
            return result.returncode, result.stdout.replace(root + os.sep, "")

    def test_a_tree_that_follows_the_table_passes(self):
        code, out = self.run_checker()
        self.assertEqual((code, out), (0, "check-module-layers: every include follows the table\n"))

    def test_each_fault_is_named(self):
        # (what is wrong, files changed, table, the line the checker must print)
        cases = [
            ("an include against the layers", {"src/net/socket.cpp": '#include "net/socket.h"\n#include "app/main.h"\n'},
             TABLE, "src/net/socket.cpp:2: includes app/main.h: net may not include app"),
            ("an outside library the row does not name", {"src/app/main.h": "#include <bridge.h>\n"},
             TABLE, "src/app/main.h:1: includes bridge.h: app may not include bridge"),
            ("a test beyond its module and its row", {"tests/support/helper.h": '#include "net/socket.h"\n'},
             TABLE, "tests/support/helper.h:1: includes net/socket.h: tests/support may not include net"),
            ("a module folder without a row", {"src/extra/thing.h": "\n"},
             TABLE, "module-layers.txt: no row for the module extra (src/extra)"),
            ("a row without a folder", {}, TABLE + "gone: base\n",
             "module-layers.txt: the row gone names no folder under src/"),
            ("a row naming what does not exist", {}, TABLE.replace("app: base net", "app: base net nowhere"),
             "module-layers.txt: app may include nowhere, which is neither a module nor a library"),
            ("rows in a cycle", {}, TABLE.replace("base:", "base: app"),
             "module-layers.txt: the rows form a cycle: app -> base -> app"),
            ("a line that is no row", {}, TABLE + "just words\n",
             'module-layers.txt:8: not a row "module: modules": just words'),
        ]
        for what, changes, table, expected in cases:
            with self.subTest(what):
                code, out = self.run_checker(table, changes)
                self.assertEqual(code, 1, out)
                self.assertIn(expected + "\n", out)
                self.assertEqual(len(out.splitlines()), 1, out)


if __name__ == "__main__":
    unittest.main()
