#!/usr/bin/env python3
"""Runs tools/check_layers.py on small fake source trees and checks its verdicts."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "check_layers.py")

# A tree every case starts from: one header per layer, each including nothing.
CLEAN = {
    "src/common/wire.h": "",
    "src/client/client.h": "",
    "src/server/core/log.h": "",
    "src/server/net/conn.h": "",
    "src/server/rooms/b.h": "",
    "src/server/session/chat.h": "",
    "src/server/main.h": "",
}

FILLER = "// line 1\n\n"  # so the planted include sits on line 3

# name, files added to the clean tree, expected exit status, text expected in the output
CASES = [
    ("clean tree", {}, 0, "points down"),
    ("upward include", {"src/server/core/a.cc": FILLER + '#include "rooms/b.h"\n'},
     1, "src/server/core/a.cc:3: server/core includes src/server/rooms/b.h from higher layer"),
    ("client includes server", {"src/client/x.cc": FILLER + '#include "core/log.h"\n'},
     1, "src/client/x.cc:3: client includes src/server/core/log.h"),
    ("client includes server by full path",
     {"src/client/x.cc": FILLER + '#include "server/net/conn.h"\n'},
     1, "src/client/x.cc:3: client includes src/server/net/conn.h"),
    ("common includes client", {"src/common/x.h": FILLER + '#include "client/client.h"\n'},
     1, "src/common/x.h:3: common includes src/client/client.h from higher layer client"),
    ("server includes client", {"src/server/rooms/x.cc": FILLER + '#include "client/client.h"\n'},
     1, "src/server/rooms/x.cc:3: server/rooms includes src/client/client.h"),
    ("unresolvable include", {"src/server/net/x.cc": FILLER + '#include "nowhere/y.h"\n'},
     1, 'src/server/net/x.cc:3: "nowhere/y.h" names no file'),
    ("include climbing out of src", {"src/server/net/x.cc": FILLER + '#include "../../../z.h"\n',
                                     "z.h": ""},
     1, 'src/server/net/x.cc:3: "../../../z.h" names no file'),
    ("unknown folder", {"src/server/extra/x.cc": ""},
     1, "src/server/extra/x.cc:1: folder server/extra is not in the layer table"),
    ("same folder and lower layers", {
        "src/server/session/x.cc": '#include "chat.h"\n#include "session/chat.h"\n'
                                   '#include "rooms/b.h"\n#include "core/log.h"\n'
                                   '#include "common/wire.h"\n#include <vector>\n',
        "src/client/x.cc": '#include "client/client.h"\n#include "common/wire.h"\n',
        "src/server/main.cc": '#include "main.h"\n#include "session/chat.h"\n',
    }, 0, "points down"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CLEAN, **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(root, "src")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, status, text in CASES:
            with self.subTest(name):
                code, out = run(files)
                self.assertEqual(code, status, out)
                self.assertIn(text, out)
                if status:
                    # One line per offence and nothing else on stdout.
                    self.assertEqual(len(out.splitlines()), 1, out)

    def test_reports_every_offence(self):
        code, out = run({
            "src/server/core/a.cc": '#include "rooms/b.h"\n#include "session/chat.h"\n',
            "src/common/c.cc": '#include "main.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(":")[0] + ":" + line.split(":")[1]
                                for line in out.splitlines()),
                         ["src/common/c.cc:1", "src/server/core/a.cc:1",
                          "src/server/core/a.cc:2"])


if __name__ == "__main__":
    unittest.main()
