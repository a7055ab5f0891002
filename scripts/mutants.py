#!/usr/bin/env python3
"""How many one-line faults the tests catch.

    python3 scripts/mutants.py [--seed N] [--count N] [--jobs N] DIR...

Draws COUNT lines at random from the C++ sources under each DIR (host,
src, sim, tools...), puts one small fault into each (a statement
deleted, a comparison or a logical operator turned, a constant moved by
one, a sign swapped), builds and runs ctest, and counts the faults some
test fails on. A fault that does not build, or builds to the same code
(debug information aside), cannot change behaviour and is drawn again.

It works in a worktree of HEAD of its own (under build-mutants/), so the
checkout it is run from is left alone; the first build there takes a
few minutes, each fault then one compile, the links and the tests.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TURNS = [("<=", ">"), (">=", "<"), ("==", "!="), ("!=", "=="), ("&&", "||"),
         ("||", "&&"), ("<", ">="), (">", "<="), ("true", "false"), ("false", "true")]


def code_lines(path):
    """Line numbers holding code: no comment, preprocessor or blank line."""
    out, in_comment = [], False
    with open(path, encoding="utf-8", errors="replace") as f:
        for i, line in enumerate(f):
            s = line.strip()
            if in_comment:
                if "*/" in s:
                    in_comment = False
                continue
            if s.startswith("/*"):
                in_comment = "*/" not in s
                continue
            if not s or s.startswith(("//", "#", "*")) or s in ("{", "}", "};"):
                continue
            out.append(i)
    return out


def strip_strings(s):
    return re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', lambda m: "\0" * len(m.group(0)), s)


def faults(line):
    """Every fault one line can take, as the new line."""
    code, _, _ = line.partition("//")
    bare = strip_strings(code)
    out = []
    if code.rstrip().endswith(";") and not re.match(r"\s*(return\b|case\b|default\b|break\b)", code):
        out.append("\n")
    for old, new in TURNS:
        for m in re.finditer(re.escape(old), bare):
            a, b = m.start(), m.end()
            if old in ("<", ">") and (bare[a - 1:a] in "<>-=" or bare[b:b + 1] in "<>="):
                continue	# << >> -> <= and the like
            if old in ("true", "false") and (bare[a - 1:a].isalnum() or bare[b:b + 1].isalnum()):
                continue
            out.append(line[:a] + new + line[b:])
    for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", bare):
        n = int(m.group(1))
        out.append(line[:m.start()] + str(n + 1) + line[m.end():])
        if n > 0:
            out.append(line[:m.start()] + str(n - 1) + line[m.end():])
    for m in re.finditer(r"(?<=[\w)\]]) ([+-]) (?=[\w(])", bare):
        out.append(line[:m.start(1)] + ("-" if m.group(1) == "+" else "+") + line[m.end(1):])
    return out


def run(cmd, cwd, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout).returncode


def objects(build):
    """Each object file's code, debug information aside."""
    out = {}
    for d, _, files in os.walk(build):
        for f in files:
            if f.endswith(".o"):
                p = os.path.join(d, f)
                out[p] = os.path.getmtime(p)
    return out


def code_hash(obj):
    tmp = obj + ".mut"
    if subprocess.run(["objcopy", "--strip-debug", obj, tmp], stderr=subprocess.DEVNULL).returncode:
        shutil.copy(obj, tmp)
    with open(tmp, "rb") as f:
        h = hashlib.sha1(f.read()).hexdigest()
    os.unlink(tmp)
    return h


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--tests", default="", help="ctest -R pattern (all tests when empty)")
    ap.add_argument("--tree", default="tree", help="the worktree's name under build-mutants/ (one per run at once)")
    ap.add_argument("dirs", nargs="+")
    a = ap.parse_args()
    # a stop puts the source back on the way out, as an error does
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"seed {seed}", flush=True)

    tree = os.path.join(ROOT, "build-mutants", a.tree)
    build = os.path.join(tree, "build")
    if not os.path.isdir(tree):
        subprocess.run(["git", "worktree", "add", "--detach", tree, "HEAD"], cwd=ROOT, check=True)
    else:
        subprocess.run(["git", "checkout", "-q", "--detach", subprocess.check_output(
            ["git", "rev-parse", "HEAD"], cwd=ROOT, text=True).strip()], cwd=tree, check=True)
        subprocess.run(["git", "checkout", "-q", "--", "."], cwd=tree, check=True)
    subprocess.run(["cmake", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   cwd=tree, check=True, stdout=subprocess.DEVNULL)
    if run(["cmake", "--build", "build", "-j", str(a.jobs)], tree) != 0:
        sys.exit("mutants: HEAD does not build")
    base = {p: code_hash(p) for p in objects(build)}

    sources = []
    for d in a.dirs:
        for dp, _, files in os.walk(os.path.join(tree, d)):
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    p = os.path.join(dp, f)
                    sources += [(p, i) for i in code_lines(p)]
    ctest = ["ctest", "-j", str(a.jobs), "--stop-on-failure", "--timeout", "300"]
    if a.tests:
        ctest += ["-R", a.tests]

    tally = {}
    done = 0
    while done < a.count:
        path, i = rng.choice(sources)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.readlines()
        choices = faults(text[i])
        if not choices:
            continue
        new = rng.choice(choices)
        rel = os.path.relpath(path, tree)
        mutated = text[:i] + [new] + text[i + 1:]
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.writelines(mutated)
        try:
            before = objects(build)
            if run(["cmake", "--build", "build", "-j", str(a.jobs)], tree) != 0:
                continue
            after = objects(build)
            changed = [p for p in after if after[p] != before.get(p)]
            if all(base.get(p) == code_hash(p) for p in changed):
                continue	# the same code: no behaviour to change
            try:
                caught = run(ctest, build, timeout=3600) != 0
            except subprocess.TimeoutExpired:
                caught = True
            done += 1
            top = rel.split(os.sep)[0]
            t = tally.setdefault(top, [0, 0])
            t[0] += caught
            t[1] += 1
            print(f"{'caught' if caught else 'MISSED'} {rel}:{i + 1}: {text[i].strip()}  ->  "
                  f"{new.strip() or '(deleted)'}", flush=True)
        finally:
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.writelines(text)
    run(["cmake", "--build", "build", "-j", str(a.jobs)], tree)
    caught = sum(t[0] for t in tally.values())
    print(f"\n{caught} of {done} caught ({100 * caught // max(done, 1)}%)")
    for top, (c, n) in sorted(tally.items()):
        print(f"  {top}/: {c} of {n} ({100 * c // n}%)")


if __name__ == "__main__":
    sys.exit(main())
