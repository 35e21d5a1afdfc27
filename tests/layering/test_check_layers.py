#!/usr/bin/env python3
"""The layering check on small trees made for each case."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# (name, files of the tree, known pairs, the problems: each a text, or a tuple
# of texts, that its line holds; none: the tree passes)
CASES = [
    ("bare name resolves to the shell",
     {"talmo/road/A.h": '#include "B.h"\n', "talmo/shell/B.h": ""},
     {}, ["talmo/road/A.h:1: includes \"B.h\", which is talmo/shell/B.h"]),
    ("the including file's own folder comes first",
     {"talmo/road/A.cpp": '#include "B.h"\n', "talmo/road/B.h": "", "talmo/shell/B.h": ""},
     {}, []),
    ("path-qualified name",
     {"talmo/core/A.cpp": '\n  #  include "shell/B.h"\n', "talmo/shell/B.h": ""},
     {}, [("talmo/core/A.cpp:2:", "talmo/shell/B.h")]),
    ("windows include the widget-free layer",
     {"talmo/shell/W.cpp": '#include "A.h"\n#include <QDialog>\n', "talmo/road/A.h": ""},
     {}, []),
    ("a window in a folder that holds both layers",
     {"talmo/road/A.cpp": '#include "ArcFilter.h"\n#include "ViewArc.h"\n',
      "talmo/archive/ArcFilter.h": "", "talmo/archive/ViewArc.h": ""},
     {}, [("talmo/road/A.cpp:2:", "talmo/archive/ViewArc.h")]),
    ("widget-free files of a mixed folder are checked too",
     {"talmo/settings/SettingsStore.h": '#include "RuntimeState.h"\n',
      "talmo/shell/RuntimeState.h": ""},
     {}, [("talmo/settings/SettingsStore.h:1:", "talmo/shell/RuntimeState.h")]),
    ("Qt Widgets headers by class name and by module",
     {"talmo/db/D.h": "#include <QString>\n#include <QDialog>\n#include <QtWidgets/QLabel>\n"},
     {}, ["talmo/db/D.h:2: includes <QDialog>", "talmo/db/D.h:3: includes <QtWidgets/QLabel>"]),
    ("a bare name that two folders hold",
     {"talmo/road/A.cpp": '#include "N.h"\n', "common/N.h": "", "talmo/link/N.h": ""},
     {}, ["names several files: common/N.h, talmo/link/N.h"]),
    ("a build tree inside the sources is not searched",
     {"talmo/road/A.cpp": '#include "B.h"\n', "talmo/link/B.h": "",
      "build/CMakeCache.txt": "", "build/talmo/shell/B.h": ""},
     {}, []),
    ("a known pair is let through",
     {"talmo/road/A.cpp": '#include "B.h"\n', "talmo/shell/B.h": ""},
     {("talmo/road/A.cpp", "talmo/shell/B.h"): "not yet moved"}, []),
    ("a known pair that no longer occurs",
     {"talmo/road/A.cpp": "", "talmo/shell/B.h": ""},
     {("talmo/road/A.cpp", "talmo/shell/B.h"): "not yet moved"},
     ["talmo/road/A.cpp no longer includes talmo/shell/B.h"]),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, known, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                src, qt = os.path.join(tmp, "src"), os.path.join(tmp, "qt")
                make_tree(src, files)
                make_tree(qt, {"QtCore/QString": "", "QtWidgets/QDialog": "", "QtWidgets/QLabel": ""})
                problems = check_layers.check(src, qt, known)
                self.assertEqual(len(problems), len(expected), problems)
                for line, says in zip(problems, expected):
                    for part in (says,) if isinstance(says, str) else says:
                        self.assertIn(part, line)

    def test_every_entry_of_the_map_names_sources(self):
        # A folder or window moved away must not leave its entry behind,
        # guarding nothing.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        files = check_layers.source_files(root)
        for prefix in check_layers.LAYERS:
            self.assertTrue(any(f.startswith(prefix) for f in files), prefix)


if __name__ == "__main__":
    unittest.main()
