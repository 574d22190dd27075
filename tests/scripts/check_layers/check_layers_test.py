#!/usr/bin/env python3
"""scripts/check_layers on small planted trees and on the real one.

    check_layers_test.py <path of check_layers> <repository root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER, ROOT = sys.argv[1], sys.argv[2]


def run(root):
    return subprocess.run([sys.executable, CHECKER, "--root", root], text=True, capture_output=True, check=False)


class PlantedTree:
    """A src/ tree of packages: {folder: (name, deps, {file: text})}."""

    def __init__(self, packages):
        self.dir = tempfile.TemporaryDirectory()
        for folder, (name, deps, files) in packages.items():
            path = os.path.join(self.dir.name, "src", folder)
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write(f"# {name}\npc_package({name}" + (" DEPS " + " ".join(deps) if deps else "") + ")\n")
            for file_name, text in files.items():
                with open(os.path.join(path, file_name), "w", encoding="utf-8") as f:
                    f.write(text)

    def __enter__(self):
        return self.dir.name

    def __exit__(self, *exc):
        self.dir.cleanup()


def sound_tree(**changes):
    tree = {
        "tools/errs": ("tools_errs", [], {"errs.h": "#pragma once\n"}),
        "compat/kv": ("compat_kv", ["tools_errs"], {"kv.h": '#include "tools/errs/errs.h"\n'}),
        "pkg/db": ("pkg_db", ["compat_kv"], {"db.h": "", "db.cpp": '#include "compat/kv/kv.h"\n'}),
        "export/api_impl/msg/send": ("export_api_impl_msg_send", ["pkg_db"],
                                     {"send.h": '#include "pkg/db/db.h"\n'}),
        "export/api_impl/conv/events": ("export_api_impl_conv_events", ["export_api_impl_msg_send"],
                                        {"events.h": "", "events.cpp": '#include "export/api_impl/msg/send/send.h"\n'}),
    }
    tree.update(changes)
    return tree


class CheckLayersTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        with PlantedTree(sound_tree()) as root:
            result = run(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("5 packages", result.stdout)

    def test_upward_imports_fail_with_their_reason(self):
        cases = {
            "include": ("compat/kv", ("compat_kv", ["tools_errs"], {"kv.h": '#include "pkg/db/db.h"\n'}),
                        "client foundation -> engine services: compat/kv/kv.h includes pkg/db/db.h"),
            "DEPS": ("tools/errs", ("tools_errs", ["export_api_impl_msg_send"], {"errs.h": ""}),
                     "shared tools -> host side: DEPS export_api_impl_msg_send"),
        }
        for kind, (folder, package, reason) in cases.items():
            with self.subTest(kind), PlantedTree(sound_tree(**{folder: package})) as root:
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("upward import, " + reason, result.stderr)

    def test_a_circle_within_a_layer_fails_naming_its_links(self):
        send = ("export_api_impl_msg_send", ["pkg_db"],
                {"send.cpp": '#include "export/api_impl/conv/events/events.h"\n', "send.h": ""})
        with PlantedTree(sound_tree(**{"export/api_impl/msg/send": send})) as root:
            result = run(root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("circle through 2 packages", result.stderr)
        self.assertIn("export/api_impl/msg/send/send.cpp includes export/api_impl/conv/events/events.h",
                      result.stderr)

    def test_a_package_in_no_layer_fails(self):
        with PlantedTree(sound_tree(**{"newtop/x": ("newtop_x", [], {})})) as root:
            result = run(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("newtop/x: in no layer", result.stderr)

    def test_the_source_tree_passes(self):
        result = run(ROOT)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
