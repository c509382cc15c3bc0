#!/usr/bin/env python3
"""Mutation runs: does the suite notice a small fault put into the code?

Role: applies each mutation of a list, one at a time, to a scratch copy of the
repository (a clone of its HEAD with a build tree of its own), builds it
incrementally, runs the tests (all of them, or the labels or names given), puts
the file back, and prints for each mutation whether a test failed and which.
Use:  tools/mutate/mutate.py [-L 'unit|gl'] [-R NAME] [-j 4] [--only 3,7-9]
      tools/mutate/mutate.py --stage 'unit|gl' --stage program   (the quick labels
          first; the next stage runs only for a mutation the earlier ones missed)
      tools/mutate/mutate.py --check   (only checks that every mutation's text is there)
Does NOT: run in CI (a whole run takes tens of minutes), touch the working tree it
is started from (uncommitted changes are not in the scratch copy: commit first),
count a mutation whose text is missing, or which does not build, as caught, or
keep compiled effects from one test run to the next (each starts with an empty
cache). A test that timed out counts as a catch and is named with "(Timeout)"; a
whole test run that timed out does not.

The list (mutations.txt beside this file) holds one mutation a line, three fields
separated by tabs: the file (from the repository's top), the text to find and what
to put instead. A fourth field, when present, says which occurrence to change
(1 = first); without it the text must occur exactly once. Lines that start with
'#' and empty lines are skipped. In the two texts, \\n stands for a line break,
\\t for a tab and \\\\ for one backslash (so a C string's "\\n" is written
"\\\\n"); any other backslash is kept as it is.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))


class Mutation:
    def __init__(self, number, line_no, path, find, replace, occurrence):
        self.number, self.line_no = number, line_no
        self.path, self.find, self.replace, self.occurrence = path, find, replace, occurrence

    def label(self):
        def shown(text):  # one line, however many it spans
            return "\\n".join(line.strip() for line in text.strip().split("\n")) or "(nothing)"
        return "%s: %s -> %s" % (self.path, shown(self.find), shown(self.replace))


def unescape(text):
    out, i = [], 0
    while i < len(text):
        pair = text[i:i + 2]
        if pair in ("\\n", "\\t", "\\\\"):
            out.append({"\\n": "\n", "\\t": "\t", "\\\\": "\\"}[pair])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read_list(path):
    mutations, errors = [], []
    with open(path, encoding="utf-8") as f:
        for line_no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) not in (3, 4) or not fields[1]:
                errors.append("%s:%d: expected FILE<tab>FIND<tab>REPLACE[<tab>N]" % (path, line_no))
                continue
            occurrence = 0
            if len(fields) == 4:
                if not fields[3].isdigit() or int(fields[3]) < 1:
                    errors.append("%s:%d: occurrence must be a number from 1" % (path, line_no))
                    continue
                occurrence = int(fields[3])
            mutations.append(Mutation(len(mutations) + 1, line_no, fields[0], unescape(fields[1]),
                                      unescape(fields[2]), occurrence))
    return mutations, errors


def apply_to(text, m):
    """The mutated text, or (None, why) when the mutation cannot be placed."""
    count = text.count(m.find)
    if count == 0:
        return None, "text not found"
    if m.occurrence == 0 and count > 1:
        return None, "text found %d times: give the occurrence" % count
    if m.occurrence > count:
        return None, "text found %d times, occurrence %d asked" % (count, m.occurrence)
    at = -1
    for _ in range(m.occurrence or 1):
        at = text.index(m.find, at + 1)
    return text[:at] + m.replace + text[at + len(m.find):], None


def parse_selection(spec, total):
    chosen = set()
    for part in spec.split(","):
        lo, _, hi = part.partition("-")
        chosen.update(range(int(lo), int(hi or lo) + 1))
    return [n for n in sorted(chosen) if 1 <= n <= total]


def run(cmd, cwd, log, timeout=None):
    """Runs cmd with its output appended to log; the exit code, or None on time-out.
    The command gets a process group of its own, ended whole on a time-out or when
    this script is stopped, so no test it started is left running."""
    with open(log, "a", encoding="utf-8") as out:
        out.write("\n$ %s\n" % " ".join(cmd))
        out.flush()
        child = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()


def failed_tests(ctest_output):
    # ctest's closing list: "\t 12 - Suite.Name (Failed)"
    names, listing = [], False
    for line in ctest_output.splitlines():
        if line.startswith("The following tests FAILED:"):
            listing = True
        elif listing:
            found = re.match(r"\s*\d+ - (\S+) \((.*)\)", line)
            if not found:
                break
            names.append(found.group(1) if found.group(2) == "Failed" else "%s (%s)" % found.groups())
    return names


class Scratch:
    def __init__(self, root, jobs, ctest_args, log):
        self.src = os.path.join(root, "src")
        self.build = os.path.join(self.src, "build")
        self.jobs, self.ctest_args, self.log = jobs, ctest_args, log

    def prepare(self):
        head = subprocess.check_output(["git", "-C", REPO, "rev-parse", "HEAD"], text=True).strip()
        if not os.path.isdir(os.path.join(self.src, ".git")):
            os.makedirs(os.path.dirname(self.src), exist_ok=True)
            subprocess.check_call(["git", "clone", "-q", "--no-checkout", REPO, self.src])
        subprocess.check_call(["git", "-C", self.src, "fetch", "-q", REPO, head])
        subprocess.check_call(["git", "-C", self.src, "checkout", "-q", "--force", head])
        subprocess.check_call(["git", "-C", self.src, "clean", "-q", "-fd", "--exclude=/build/"])
        return head

    def build_all(self, timeout=3600):
        if run(["cmake", "--preset", "default"], self.src, self.log, timeout) != 0:
            return False
        return run(["cmake", "--build", self.build, "-j", str(self.jobs)], self.src, self.log, timeout) == 0

    def test(self, timeout, stage=None):
        """(exit code or None on time-out, names of the failed tests)."""
        # Every run starts with an empty compiled-effect cache (the tests keep theirs in
        # the build tree): its key does not cover the effect layer's own code, so entries
        # that a mutated compiler wrote would otherwise be taken by the runs after it.
        shutil.rmtree(os.path.join(self.build, "test-cache"), ignore_errors=True)
        out_path = self.log + ".ctest"
        cmd = ["ctest", "--test-dir", self.build, "-j", str(self.jobs), "--timeout", "600"] + self.ctest_args
        if stage:
            cmd += ["-L", stage]
        code = run(cmd, self.src, out_path, timeout)
        with open(out_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        os.remove(out_path)
        with open(self.log, "a", encoding="utf-8") as log:
            log.write(text)
        return code, failed_tests(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--list", default=os.path.join(HERE, "mutations.txt"))
    parser.add_argument("--scratch", default=os.path.join(REPO, "build-mutate"),
                        help="folder for the scratch clone and its build (default build-mutate/)")
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("-L", "--label", help="run only tests with these ctest labels (regex)")
    parser.add_argument("--stage", action="append", default=[],
                        help="labels (regex) of one stage; stages run in order until one fails")
    parser.add_argument("-R", "--regex", help="run only tests whose names match (ctest -R)")
    parser.add_argument("--only", help="mutation numbers to run, e.g. 1,4-6")
    parser.add_argument("--first", action="store_true", help="stop each test run at its first failure")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds for one test run (default 1800)")
    parser.add_argument("--check", action="store_true", help="only check that each mutation can be placed")
    args = parser.parse_args()

    mutations, errors = read_list(args.list)
    for e in errors:
        print(e)
    if errors:
        return 2
    if args.only:
        chosen = set(parse_selection(args.only, len(mutations)))
        mutations = [m for m in mutations if m.number in chosen]

    if args.check:
        bad = 0
        for m in mutations:
            path = os.path.join(REPO, m.path)
            why = "no such file" if not os.path.isfile(path) else apply_to(open(path, encoding="utf-8").read(), m)[1]
            if why:
                bad += 1
                print("%3d  CANNOT PLACE  %s (line %d: %s)" % (m.number, m.label(), m.line_no, why))
        print("%d mutations, %d cannot be placed" % (len(mutations), bad))
        return 1 if bad else 0

    ctest_args = []
    if args.label:
        ctest_args += ["-L", args.label]
    if args.regex:
        ctest_args += ["-R", args.regex]
    if args.first:
        ctest_args += ["--stop-on-failure"]
    os.makedirs(args.scratch, exist_ok=True)
    log = os.path.join(args.scratch, "mutate.log")
    open(log, "w").close()
    # A stop (Ctrl-C, kill) still puts the mutated file back: the finally blocks run.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    stages = args.stage or [None]
    scratch = Scratch(args.scratch, args.jobs, ctest_args, log)
    head = scratch.prepare()
    print("scratch copy of %s in %s; log in %s" % (head[:12], scratch.src, log), flush=True)
    if not scratch.build_all():
        print("the unchanged copy does not build: see the log")
        return 2
    for stage in stages:
        code, baseline_failures = scratch.test(args.timeout, stage)
        if code != 0:
            print("the unchanged copy fails %s: see the log" % (", ".join(baseline_failures) or "its tests"))
            return 2

    results = {"caught": [], "survived": [], "not placed": [], "no build": [], "time-out": []}
    started = time.time()
    for m in mutations:
        path = os.path.join(scratch.src, m.path)
        original = open(path, encoding="utf-8").read() if os.path.isfile(path) else None
        mutated, why = apply_to(original, m) if original is not None else (None, "no such file")
        head_line = "%3d  %s" % (m.number, m.label())
        if mutated is None:
            results["not placed"].append(m)
            print("%s\n     NOT PLACED: %s (list line %d)" % (head_line, why, m.line_no), flush=True)
            continue
        with open(log, "a", encoding="utf-8") as f:
            f.write("\n==== mutation %d: %s\n" % (m.number, m.label()))
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(mutated)
            if run(["cmake", "--build", scratch.build, "-j", str(args.jobs)], scratch.src, log) != 0:
                results["no build"].append(m)
                verdict = "DOES NOT BUILD (not counted as caught)"
            else:
                for stage in stages:
                    code, failures = scratch.test(args.timeout, stage)
                    if code != 0:
                        break
                if code is None:
                    results["time-out"].append(m)
                    verdict = "TEST RUN TIMED OUT"
                elif failures:
                    results["caught"].append(m)
                    verdict = "caught by " + ", ".join(failures)
                elif code != 0:
                    results["caught"].append(m)
                    verdict = "caught (ctest exit %d, no test named: see the log)" % code
                else:
                    results["survived"].append(m)
                    verdict = "SURVIVED"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        print("%s\n     %s" % (head_line, verdict), flush=True)

    print("\n%d mutations in %.0f min: %d caught, %d survived, %d not placed, %d do not build, %d timed out"
          % (len(mutations), (time.time() - started) / 60, len(results["caught"]), len(results["survived"]),
             len(results["not placed"]), len(results["no build"]), len(results["time-out"])))
    for m in results["survived"]:
        print("  survived: %3d  %s" % (m.number, m.label()))
    for m in results["not placed"]:
        print("  not placed: %3d  %s" % (m.number, m.label()))
    # The copy is left as HEAD was, so the next run's build is incremental.
    scratch.build_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
