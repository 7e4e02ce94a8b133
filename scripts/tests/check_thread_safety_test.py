#!/usr/bin/env python3
"""The thread-safety check over a made-up build: a GCC command for a file that reads a guarded
member without its lock must fail the check with clang's words for it, the same file with the
lock taken must pass, and a unit that names no lock is left out. A check that never fires would
pass the real tree too. Units given the build's shared header are checked with it precompiled
once for the units whose language options agree, and still fail on an unlocked read."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))
import check_thread_safety as check  # noqa: E402

COUNTER = """#include "platform/core/mutex.h"

class Counter {
 public:
  int Read() %s
 private:
  zelk::core::Mutex mu_;
  int count_ GUARDED_BY(mu_) = 0;
};

int Use() { return Counter().Read(); }
"""
SOUND = COUNTER % "{ zelk::core::MutexLock lock(mu_); return count_; }"
RACY = COUNTER % "{ return count_; }"
LOCK_FREE = "int Plain() { return 1; }\n"


# The build's shared header as CMake writes it; a source given it need not include the lock.
SHARED_HEADER = '#pragma GCC system_header\n#include <string>\n#include "platform/core/mutex.h"\n'
UNINCLUDED = COUNTER.replace('#include "platform/core/mutex.h"\n', "")


def gcc_entry(directory, path, header=None, options=""):
    """An entry as CMake writes it for GCC, with the options clang must not be given."""
    header = header or f"{directory}/missing_pch.hxx"
    return {
        "directory": directory,
        "command": f"/usr/bin/c++ -I{SOURCE_DIR} -O2 -g1 -DNDEBUG {options} -Wall -Werror "
                   f"-Wno-maybe-uninitialized -Wno-stringop-overflow -std=c++23 -Winvalid-pch "
                   f"-include {header} -o {path}.o -c {path}",
        "file": path,
    }


class CommandTest(unittest.TestCase):
    def test_keeps_definitions_and_paths_and_drops_the_build_options(self):
        entry = gcc_entry("/b", "/s/a.cc")
        entry["command"] = entry["command"].replace("-O2", "-DX=1 -isystem /usr/include/glib-2.0")
        command = check.clang_command("clang++", entry)
        self.assertEqual(command[0], "clang++")
        for kept in ("-DX=1", "-isystem", "/usr/include/glib-2.0", "-DNDEBUG", "-std=c++2b"):
            self.assertIn(kept, command)
        for dropped in ("-O2", "-g1", "-Wall", "-Werror", "-Wno-maybe-uninitialized", "-include",
                        "/b/missing_pch.hxx", "-o", "/s/a.cc.o", "-c", "-std=c++23"):
            self.assertNotIn(dropped, command)
        self.assertEqual(command[-1], "/s/a.cc")
        self.assertIn("-Werror=thread-safety", command)

    def test_units_share_a_precompiled_header_where_their_language_options_agree(self):
        with tempfile.TemporaryDirectory() as tmp:
            header = os.path.join(tmp, "cmake_pch.hxx")
            with open(header, "w", encoding="utf-8") as f:
                f.write(SHARED_HEADER)
            plain = gcc_entry(tmp, "/s/a.cc", header)
            ours = gcc_entry(tmp, "/s/b.cc", header, '-DZELK_BIN="/b/x" -DGTEST_HAS_PTHREAD=1')
            threaded = gcc_entry(tmp, "/s/c.cc", header, "-pthread")
            reserved = gcc_entry(tmp, "/s/d.cc", header, "-D_GLIBCXX_ASSERTIONS")
            missing = gcc_entry(tmp, "/s/e.cc")
            groups = check.header_groups(
                "clang++", [plain, ours, threaded, reserved, missing])
            self.assertEqual(sorted([e["file"] for e in g] for g in groups.values()),
                             [["/s/a.cc", "/s/b.cc"], ["/s/c.cc"], ["/s/d.cc"]])
            fixed, free, paths = check.split_options(check.clang_command("clang++", ours))
            self.assertEqual(sorted(free),
                             ["-DGTEST_HAS_PTHREAD=1", "-DNDEBUG", "-DZELK_BIN=/b/x"])
            self.assertIn("-D__cpp_concepts=202002L", fixed)
            self.assertFalse(any(w.startswith("-I") for w in fixed))
            self.assertEqual(paths, [f"-I{SOURCE_DIR}"])
            command = check.clang_command("clang++", plain, "/t/shared_0.hxx.pch")
            self.assertEqual(command[-3:], ["-include-pch", "/t/shared_0.hxx.pch", "/s/a.cc"])
            self.assertNotIn(header, command)

    def test_a_unity_file_is_chosen_by_the_sources_it_includes(self):
        with tempfile.TemporaryDirectory() as tmp:
            unity = os.path.join(tmp, "x_unity", "unity_0.cc")
            os.makedirs(os.path.dirname(unity))
            with open(unity, "w", encoding="utf-8") as f:
                f.write('#include "clients/desktop/src/a.cc"\n#include "clients/desktop/src/b.cc"\n')
            entries = [{"file": unity}, {"file": os.path.join(SOURCE_DIR, "uploadclient/c.cc")}]
            chosen = check.selected(entries, SOURCE_DIR, ["clients/desktop"])
            self.assertEqual(chosen, [entries[0]])
            self.assertEqual(check.unit_sources(entries[0]),
                             ["clients/desktop/src/a.cc", "clients/desktop/src/b.cc"])

    def test_a_unit_naming_no_lock_is_left_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            plain = os.path.join(tmp, "plain.cc")
            locked = os.path.join(tmp, "locked.cc")
            header = os.path.join(tmp, "h.h")
            with open(plain, "w", encoding="utf-8") as f:
                f.write(LOCK_FREE)
            with open(header, "w", encoding="utf-8") as f:
                f.write("struct S { int n GUARDED_BY(mu); };\n")
            with open(locked, "w", encoding="utf-8") as f:
                f.write('#include "h.h"\n')
            self.assertFalse(check.touches_locks([plain], tmp))
            self.assertTrue(check.touches_locks([locked], tmp))


@unittest.skipUnless(check.find_clang(), "no clang++ installed")
class AnalysisTest(unittest.TestCase):
    def run_check(self, sources, shared_header=False, options=None):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "src")
            os.makedirs(folder)
            header = None
            if shared_header:
                header = os.path.join(tmp, "cmake_pch.hxx")
                with open(header, "w", encoding="utf-8") as f:
                    f.write(SHARED_HEADER)
            entries = []
            for name, text in sources.items():
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                entries.append(gcc_entry(tmp, path, header, (options or {}).get(name, "")))
            commands = os.path.join(tmp, "compile_commands.json")
            with open(commands, "w", encoding="utf-8") as f:
                json.dump(entries, f)
            return self.run_script(tmp, commands)

    def run_script(self, tmp, commands):
        return subprocess.run(
            [sys.executable, os.path.join(HERE, "..", "check_thread_safety.py"),
             "--compile-commands", commands, "--source-dir", tmp, "--under", "src",
             "--jobs", "2"], capture_output=True, text=True)

    def test_an_unlocked_read_fails(self):
        run = self.run_check({"racy.cc": RACY, "sound.cc": SOUND})
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("reading variable 'count_' requires holding mutex 'mu_'", run.stdout)
        self.assertIn("racy.cc: the thread-safety analysis fails", run.stdout)
        self.assertNotIn("sound.cc: the thread-safety analysis fails", run.stdout)

    def test_with_the_shared_header_precompiled_an_unlocked_read_still_fails(self):
        run = self.run_check(
            {"racy.cc": UNINCLUDED % "{ return count_; }",
             "sound.cc": UNINCLUDED % "{ zelk::core::MutexLock lock(mu_); return count_; }",
             "threaded.cc": UNINCLUDED % "{ zelk::core::MutexLock lock(mu_); return count_; }"},
            shared_header=True, options={"sound.cc": '-DZELK_PATH="/x"', "threaded.cc": "-pthread"})
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("reading variable 'count_' requires holding mutex 'mu_'", run.stdout)
        self.assertIn("racy.cc: the thread-safety analysis fails", run.stdout)
        self.assertNotIn("sound.cc: the thread-safety", run.stdout)
        self.assertNotIn("threaded.cc: the thread-safety", run.stdout)
        self.assertIn("2 of 3 translation units clean", run.stdout)
        self.assertIn("3 with the shared header precompiled, 2 time(s)", run.stdout)

    def test_sound_locking_passes_and_lock_free_units_are_counted_apart(self):
        run = self.run_check({"sound.cc": SOUND, "plain.cc": LOCK_FREE})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("1 of 1 translation units clean", run.stdout)
        self.assertIn("1 more name no lock", run.stdout)


if __name__ == "__main__":
    if not check.find_clang():
        print(f"{check.NO_CLANG}: the thread-safety analysis's self-test is skipped")
        sys.exit(check.SKIPPED)
    unittest.main()
