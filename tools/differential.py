#!/usr/bin/env python3
"""Differential test: run two builds of kestrune on the same inputs and report
every difference in behaviour.

Usage:
    python3 tools/differential.py --before OLD_BINARY --after NEW_BINARY
        [--corpus DIR] [--filter-cases N] [--tree-runs N] [--seed S]
        [--jobs J] [--keep-failures DIR] [--show N]

Three families of cases, each run once per binary:

  corpus  every file under --corpus (recursively) as standard input, at ten
          settings; compares standard output, standard error and exit status.
          Skipped when --corpus is not given.
  filter  --filter-cases random inputs (default 100000) built to hit the
          wrapper's edge cases (lone lead bytes, CR, 0x1A, closing and opening
          marks, long runs without a break point...) at random options.
  tree    --tree-runs random whole runs (default 300): a small random tree of
          files with chosen modification times, copied twice, and a random
          command line with output patterns and targets. Also compares the
          resulting trees: paths, file types, contents, and whether the files
          that were there before kept their contents and times.

Every case is drawn from --seed and its own number alone, so a run with the
same seed and counts meets the same cases whatever --jobs is (default: one
per processor). The report gives the count per family and the first --show
differences of each (default 5) with the arguments, the input and a shell
line to run it again (KESTRUNE standing for either binary); --keep-failures
DIR runs those cases once more and keeps everything in DIR: the inputs, the
tree before (start/) and after each run (run0/ before, run1/ after), and the
standard output, error and status of each side.

Both binaries run with LC_ALL=C, standard input read from a file, standard
output and error written to files of at most 64 MiB, and 10 seconds each: a
run that takes longer is killed and counts as the result "timeout".

Exit status: 0 when the two builds behaved alike, 1 when any case differed,
2 on a usage error.

Example, a change against a build of the previous commit:
    python3 tools/differential.py --before old/kestrune --after build/src/kestrune \\
        --corpus path/to/corpus --jobs 8

A full default run (100000 filter cases, 300 tree runs) takes under a minute
at eight jobs, nearly all of it in the filter cases. A tree run costs a few
filter cases: raise
--tree-runs (say to 10000) when a change touches file names, times or
backups, whose faults only some trees bring out.
"""

import argparse
import collections
import functools
import multiprocessing
import os
import random
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT_SECONDS = 10
OUTPUT_LIMIT_BYTES = 64 * 1024 * 1024

# The program turns its messages into UTF-8 only for a terminal whose locale
# asks for it; a fixed locale keeps both sides on the raw Shift-JIS bytes even
# if a later build widens that rule.
RUN_ENV = dict(os.environ, LC_ALL="C")

CORPUS_SETTINGS = [
    [],
    ["/w20"],
    ["/w40", "/z"],
    ["/w78", "/e", "/s"],
    ["/w2"],
    ["/w9999"],
    ["/t4", "/w30", "/a"],
    ["/w60", "/o"],
    ["/w33", "/k", "/s"],
    ["/w10", "/z", "/t3"],
]

# Modification times of generated trees sit around a fixed instant far from
# now, so "newer than its input" never depends on when the harness runs. A few
# inputs lie in the future instead: an output written during the run is then
# older than its input, which sends a second write of the same output through
# the backup road.
BASE_NS = 1_500_000_000 * 10**9
FUTURE_NS = 4_000_000_000 * 10**9


# ---------------------------------------------------------------------------
# Random Shift-JIS-ish text


def sjis(chars):
    return [c.encode("cp932") for c in chars]


KANA = sjis("あいうえおかきくけこさしすせそたちつてとなにぬねのはまやらわをんアイウエオカキクケコサシスセソタ")
# Several of these have 0x5C ("\") as trail byte: a wrapper or a path routine
# that looks at single bytes mistakes them for a separator.
KANJI = sjis("日本語文字表示能力十予申貼漢字東京")
FULL_LETTERS = sjis("ＡＢＣＤＸＹＺａｂｃｘｙｚ")
FULL_DIGITS = sjis("０１２３４５６７８９")
FULL_SPACE = "\u3000".encode("cp932")
CLOSING = sjis("、。，．」』）］】！？〕｝》’”〟〉・ー々")
OPENING = sjis("「『（［【｛〔《〈‘“〝")
HALF_KANA = [bytes([b]) for b in range(0xA1, 0xE0)]
HALF_KANA_MARKS = [b"\xa1", b"\xa2", b"\xa3", b"\xa4", b"\xa5", b"\xde", b"\xdf"]  # ｡｢｣､･ﾞﾟ
HALF_PUNCT = [bytes([c]) for c in b",.)([]{}-?!;:'\""]
LEAD_BYTES = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
ODD_BYTES = [b"\x80", b"\xa0", b"\xfd", b"\xfe", b"\xff", b"\x00", b"\x7f", b"\x1b", b"\x0c", b"\x08"]
LETTERS = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = b"0123456789"


def run_of(rng, pool, low, high):
    return b"".join(rng.choice(pool) for _ in range(rng.randint(low, high)))


def long_run(rng):
    """A stretch with no break point the rules allow, longer than small widths."""
    n = rng.randint(10, 120)
    unit = rng.choice(
        [b"a", b"9", b"Ab1", rng.choice(FULL_LETTERS), rng.choice(FULL_DIGITS),
         "。".encode("cp932"), "「".encode("cp932"), "」".encode("cp932"),
         rng.choice(HALF_KANA), b"\xa1", b" ", b"\t", FULL_SPACE, b"x.", b"(("]
    )
    return unit * n


def lone_lead(rng):
    # A lead byte where no two-byte character can go on: before a control
    # byte, before a byte outside the trail range, or last of all.
    follow = rng.choice([b"\n", b"\t", b"\r\n", b"\r", b" ", b"\x1a", b"\x00", b"\x7f", b"\xfd", b"a", b""])
    return bytes([rng.choice(LEAD_BYTES)]) + follow


TOKENS = [
    (12, lambda r: bytes(r.choice(LETTERS) for _ in range(r.randint(1, 8)))),
    (5, lambda r: bytes(r.choice(DIGITS) for _ in range(r.randint(1, 6)))),
    (8, lambda r: b" " * r.randint(1, 3)),
    (3, lambda r: b"\t"),
    (4, lambda r: b"\n"),
    (5, lambda r: b"\r\n"),
    (1, lambda r: b"\r"),
    (0.4, lambda r: b"\x1a"),
    (10, lambda r: run_of(r, KANA, 1, 6)),
    (6, lambda r: run_of(r, KANJI, 1, 4)),
    (3, lambda r: run_of(r, FULL_LETTERS, 1, 6)),
    (3, lambda r: run_of(r, FULL_DIGITS, 1, 6)),
    (2, lambda r: FULL_SPACE * r.randint(1, 2)),
    (6, lambda r: run_of(r, CLOSING, 1, 3)),
    (4, lambda r: run_of(r, OPENING, 1, 2)),
    (3, lambda r: run_of(r, HALF_KANA, 1, 6)),
    (2, lambda r: run_of(r, HALF_KANA_MARKS, 1, 3)),
    (4, lambda r: run_of(r, HALF_PUNCT, 1, 2)),
    (2, lone_lead),
    (1, lambda r: r.choice(ODD_BYTES)),
    (1.5, long_run),
]
TOKEN_WEIGHTS = [w for w, _ in TOKENS]
TOKEN_MAKERS = [m for _, m in TOKENS]


def random_text(rng, max_len):
    roll = rng.random()
    if roll < 0.25:
        target = rng.randint(0, 10)
    elif roll < 0.65:
        target = rng.randint(0, min(80, max_len))
    else:
        target = rng.randint(0, max_len)
    out = bytearray()
    while len(out) < target:
        out += rng.choices(TOKEN_MAKERS, TOKEN_WEIGHTS)[0](rng)
    roll = rng.random()
    if roll < 0.08:
        out.append(rng.choice(LEAD_BYTES))  # lead byte as the very last byte
    elif roll < 0.12:
        out += b"\r"
    elif roll < 0.30:
        out += b"\r\n"
    return bytes(out)


# ---------------------------------------------------------------------------
# Random options


BAD_NUMBERS = ["w1", "w0", "w10000", "w-5", "wabc", "w", "w4x", "w+5", "w 40", "w05",
               "w99999999999999999999", "t1", "t0", "t10000", "tabc", "t", "t-3"]
UNKNOWN_OPTIONS = ["x", "g", "Y", "1", "#", "", "ww", "ee"]
# The quiet run, hanging marks and the line-breaking levels (lx refused).
LATER_OPTIONS = ["q", "h", "ll", "ln", "ls", "lx"]


def pick_width(rng):
    roll = rng.random()
    if roll < 0.6:
        return rng.randint(2, 12)
    if roll < 0.9:
        return rng.randint(13, 100)
    return rng.choice([rng.randint(101, 300), 1000, 9998, 9999])


def pick_tab(rng):
    roll = rng.random()
    if roll < 0.85:
        return rng.randint(2, 16)
    return rng.choice([2, 3, 100, 9999])


def case_letter(rng, letter):
    return letter.upper() if rng.random() < 0.3 else letter


def option_words(rng):
    """Options shared by filter and tree runs, without their prefix."""
    words = []
    if rng.random() < 0.85:
        words.append(case_letter(rng, "w") + str(pick_width(rng)))
    if rng.random() < 0.35:
        words.append(case_letter(rng, "t") + str(pick_tab(rng)))
    for rule in "esokaz":
        if rng.random() < 0.22:
            words.append(case_letter(rng, rule))
    if rng.random() < 0.12:
        words.append(rng.choice(BAD_NUMBERS))
    if rng.random() < 0.05:
        words.append(case_letter(rng, "w") + str(pick_width(rng)))  # a second width: which one wins
    if rng.random() < 0.04:
        words.append(rng.choice(UNKNOWN_OPTIONS))
    if rng.random() < 0.1:
        words.append(case_letter(rng, rng.choice(LATER_OPTIONS)))
    return words


def with_prefixes(rng, words):
    rng.shuffle(words)
    return [(("-" if rng.random() < 0.2 else "/") + w).encode("cp932") for w in words]


# ---------------------------------------------------------------------------
# The three families. Each builds case number `index` from the seed alone.

Case = collections.namedtuple("Case", "family index args stdin tree label")


def case_rng(seed, family, index):
    # A string seed is hashed the same way in every process and every run,
    # unlike hash() of a tuple.
    return random.Random(f"{seed}:{family}:{index}")


def corpus_case(config, index):
    files = config["corpus_files"]
    path = files[index // len(CORPUS_SETTINGS)]
    setting = CORPUS_SETTINGS[index % len(CORPUS_SETTINGS)]
    with open(path, "rb") as f:
        data = f.read()
    label = os.path.relpath(path, config["corpus"])
    return Case("corpus", index, [os.fsencode(a) for a in setting], data, None, label)


def filter_case(config, index):
    rng = case_rng(config["seed"], "filter", index)
    words = option_words(rng)
    if rng.random() < 0.1:
        words.append("~")
    if rng.random() < 0.005:
        words.append("?")
    return Case("filter", index, with_prefixes(rng, words), random_text(rng, 600), None, None)


DIR_NAMES = [b"Doc", b"doc", b"sub", b"SUB2", b"out", b"OUT", b"deep", b"x.d",
             # A directory where a file is expected: an input that cannot be
             # opened, an output that cannot be made.
             b"d.txt", b"A.KE",
             "ソ".encode("cp932"), "表示".encode("cp932")]
FILE_NAMES = [b"a.txt", b"B.TXT", b"c.Txt", b"long_name_123.txt", b"abcdef.txt", b"x.y.txt",
              b"readme", b"notes", b"file.text", b"Q.TX", b".hidden.txt", b"ab cd.txt",
              b"A.KE", b"a.ke", b"B.KE", b"A.$AA", b"data.dat", b"OUT", b"out.txt",
              "ソ.txt".encode("cp932"), "表.TXT".encode("cp932"), "日本.txt".encode("cp932"),
              "ソソ".encode("cp932"), "ｱｲｳ.txt".encode("cp932")]
INPUT_NAMES = [n for n in FILE_NAMES if n.lower().endswith(b".txt")]
LINK_NAMES = [b"lnk.txt", b"ldir", b"L.TXT", b"dang.txt"]

PATTERNS = ["~", "~*.ke", "~out/*.KE", "~OUT/*.KE", "~X??.K*", "~*.*", "~*", "~OUT.TXT",
            "~res.ke", "~sub/*.ke", "~out\\*.ke", "~*.txt", "~A.KE", "~?.K?", "~*.$AA",
            "~ソ/*.ke", "~表/*.KE", "~deep/er/*.ke",
            "-*.ke", "-*.KE", "-out/*.ke", "-X??.K*", "-*.*", "-*", "-fixed.ke", "-?.K?",
            "-*.TXT", "-sub\\*.KE", "-"]
TARGETS = [b"a.txt", b"A", b"*.txt", b"*", b"*.*", b"sub/*.txt", b"doc\\*.TXT", b"Doc/*",
           b"DOC\\A.TXT", b"Doc/a.txt", b"nonexistent", b"missing.txt", b"readme", b"notes",
           b"long_name_123", b"?.txt", b"a*.t?t", b"sub", b"./a.txt", b".\\B.TXT", b"*.ke",
           b"A.KE", b"out/*", b"x" * 140, b"y" * 129, b"-w5", b"d", b"dang", b"*.$AA",
           "ソ".encode("cp932"), "ソ.txt".encode("cp932"), "ソ/*.txt".encode("cp932"),
           "ソ\\*.TXT".encode("cp932"), "表示/*".encode("cp932")]


def mtime_near(rng, base):
    # Equal times and times a nanosecond apart are where "as new as" and
    # "newer" part ways.
    step = rng.choice([0, 1, -1, -1, 10**9, -10**9, 86400 * 10**9, -86400 * 10**9])
    return base + step


def upper_stem(name):
    stem = name.rsplit(b".", 1)[0] if b"." in name[1:] else name
    return bytes(c - 32 if 0x61 <= c <= 0x7A else c for c in stem)


def tree_case(config, index):
    rng = case_rng(config["seed"], "tree", index)
    entries = {}  # relative path -> (kind, payload, mtime_ns)

    dirs = [b""]
    for _ in range(rng.randint(0, 5)):
        parent = rng.choice(dirs)
        if parent.count(b"/") >= 2:
            continue
        path = os.path.join(parent, rng.choice(DIR_NAMES))
        if path not in entries:
            entries[path] = ("dir", None, None)
            dirs.append(path)

    def add_file(path, base):
        if path not in entries and os.path.dirname(path) in dirs:
            entries[path] = ("file", random_text(rng, 200), mtime_near(rng, base))

    for _ in range(rng.randint(1, 10)):
        parent = rng.choice(dirs)
        name = rng.choice(INPUT_NAMES if rng.random() < 0.6 else FILE_NAMES)
        base = FUTURE_NS if rng.random() < 0.05 else BASE_NS + rng.randint(-3, 3) * 10**9
        path = os.path.join(parent, name)
        add_file(path, base)
        if path not in entries or not name.lower().endswith(b".txt"):
            continue
        # Outputs and backups where a pattern will put them, older or newer
        # than the input, so that the renew and backup decisions happen often.
        if rng.random() < 0.6:
            where = rng.choice([parent, parent, b"", b"OUT", b"out"])
            output = os.path.join(where, upper_stem(name) + b".KE")
            add_file(output, entries[path][2])
            for suffix in (b".$AA", b".$AB"):
                if rng.random() < 0.35:
                    add_file(os.path.join(where, upper_stem(name) + suffix), entries[path][2])

    if rng.random() < 0.1:
        files = [p for p, e in entries.items() if e[0] == "file"]
        link_target = rng.choice(files + [b"nowhere.txt", b"."])
        link_dir = rng.choice(dirs)
        link = os.path.join(link_dir, rng.choice(LINK_NAMES))
        if link not in entries:
            # Relative, so that each copy of the tree points into itself.
            rel = os.path.relpath(link_target, link_dir or b".")
            entries[link] = ("link", rel, None)

    words = option_words(rng)
    if rng.random() < 0.4:
        words.append("*")
    if rng.random() < 0.25:
        words.append("_")
    if rng.random() < 0.2:
        words.append("^")
    # No pattern means the default one, beside the input, where most of the
    # outputs laid out above wait.
    for _ in range(rng.choice([0, 0, 1, 1, 1, 2])):
        words.append(rng.choice(PATTERNS))
    args = with_prefixes(rng, words)

    count = 0 if rng.random() < 0.1 else rng.randint(1, 3)
    files = [p for p, e in entries.items() if e[0] != "dir"]
    for _ in range(count):
        if files and rng.random() < 0.6:
            target = rng.choice(files)
            if rng.random() < 0.3:
                target = target.replace(b"/", b"\\")
            if rng.random() < 0.3:
                target = target.upper()
        else:
            target = rng.choice(TARGETS)
        args.append(target)

    stdin = b"" if rng.random() < 0.5 else random_text(rng, 100)
    return Case("tree", index, args, stdin, sorted(entries.items()), None)


FAMILIES = {"corpus": corpus_case, "filter": filter_case, "tree": tree_case}


# ---------------------------------------------------------------------------
# Running and comparing

Result = collections.namedtuple("Result", "status stdout stderr files")
STREAM_FILES = []  # standard output and error of the runs of this process


def build_tree(root, entries):
    os.makedirs(root)
    for path, (kind, payload, _) in entries:
        full = os.path.join(root, path)
        if kind == "dir":
            os.makedirs(full, exist_ok=True)
        elif kind == "file":
            with open(full, "wb") as f:
                f.write(payload)
        else:
            os.symlink(payload, full)
    for path, (kind, _, mtime) in entries:
        if kind == "file":
            os.utime(os.path.join(root, path), ns=(mtime, mtime))


def snapshot(root, original=None):
    """Relative path -> what a run may have changed there.

    Times of new files differ from run to run and are left out; for a file
    that existed before the run, whether it kept its time is kept instead.
    """
    result = {}
    pending = [b""]
    while pending:
        rel = pending.pop()
        with os.scandir(os.path.join(root, rel) if rel else root) as it:
            for entry in it:
                path = os.path.join(rel, entry.name)
                st = entry.stat(follow_symlinks=False)
                if entry.is_symlink():
                    result[path] = ("link", os.readlink(entry.path))
                elif entry.is_dir(follow_symlinks=False):
                    result[path] = ("dir", st.st_mode & 0o7777)
                    pending.append(path)
                elif entry.is_file(follow_symlinks=False):
                    with open(entry.path, "rb") as f:
                        content = f.read()
                    before = original.get(path) if original else None
                    kept_time = None
                    if before is not None and before[0] == "file":
                        kept_time = st.st_mtime_ns == before[4]
                    result[path] = ("file", st.st_mode & 0o7777, content, kept_time, st.st_mtime_ns)
                else:
                    result[path] = ("other", st.st_mode)
    return result


def stream_files():
    """Standard input, output and error for the runs of this process.

    Files, not pipes: a build that loops writing would fill this process's
    memory through a pipe, while a file stops at the size limit init_worker
    sets. A file for standard input too, so that the program's reads come out
    the same on every run instead of as the pipe happens to fill. Kept open
    for the life of the process (a new file per run doubles the cost of a
    filter case) and in memory where the system allows.
    """
    if not STREAM_FILES:
        for name in ("stdin", "stdout", "stderr"):
            if hasattr(os, "memfd_create"):
                STREAM_FILES.append(open(os.memfd_create(name), "w+b"))
            else:
                STREAM_FILES.append(tempfile.TemporaryFile())
    for f in STREAM_FILES:
        f.seek(0)
        f.truncate()
    return STREAM_FILES


def exited_within(proc, seconds):
    # Popen.wait(timeout) polls with sleeps, which costs a filter case more
    # than the run itself; a process descriptor wakes us the moment it ends.
    try:
        fd = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        try:
            proc.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        if not poller.poll(seconds * 1000):
            return False
    finally:
        os.close(fd)
    proc.wait()
    return True


def run_binary(binary, case, cwd):
    in_file, out_file, err_file = stream_files()
    in_file.write(case.stdin)
    in_file.seek(0)
    proc = subprocess.Popen([binary] + case.args, stdin=in_file, stdout=out_file,
                            stderr=err_file, cwd=cwd, env=RUN_ENV)
    if exited_within(proc, TIMEOUT_SECONDS):
        status = proc.returncode
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
    else:
        proc.kill()
        proc.wait()
        # What a killed run had written by then depends on timing.
        status, out, err = "timeout", b"", b""
    # The two working directories differ by one character; should a message
    # name one, it must not count as a difference.
    here = os.fsencode(os.path.abspath(cwd))
    for form in (here, here.replace(b"/", b"\\")):
        out = out.replace(form, b"<cwd>")
        err = err.replace(form, b"<cwd>")
    return Result(status, out, err, None)


def execute(config, case, workdir):
    """Runs the case with each binary in its own directory under workdir."""
    workdir = os.fsencode(workdir)  # tree entries are named in bytes
    original = None
    if case.tree is not None:
        template = os.path.join(workdir, b"start")
        build_tree(template, case.tree)
        original = snapshot(template)
    results = []
    for side, binary in ((b"run0", config["before"]), (b"run1", config["after"])):
        cwd = os.path.join(workdir, side)
        if case.tree is not None:
            shutil.copytree(template, cwd, symlinks=True)
        else:
            os.makedirs(cwd, exist_ok=True)
        result = run_binary(binary, case, cwd)
        # A filter run starts in an empty directory, so a stray file shows too.
        results.append(result._replace(files=snapshot(cwd, original)))
    return results


def first_difference(a, b, context=40):
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    start = max(0, n - context)
    return (f"first difference at byte {n} (before {len(a)} bytes, after {len(b)} bytes)\n"
            f"      before: {a[start:n + context]!r}\n"
            f"      after:  {b[start:n + context]!r}")


def describe_file_difference(path, a, b):
    if a[0] != b[0]:
        return f"{path!r}: before a {a[0]}, after a {b[0]}"
    if a[0] != "file":
        return f"{path!r}: before {a!r}, after {b!r}"
    parts = []
    if a[1] != b[1]:
        parts.append(f"mode before {a[1]:o}, after {b[1]:o}")
    if a[3] != b[3]:
        parts.append(f"kept its time: before {a[3]}, after {b[3]}")
    if a[2] != b[2]:
        parts.append("content " + first_difference(a[2], b[2]))
    return f"{path!r}: " + "; ".join(parts)


def status_text(status):
    if isinstance(status, int) and status < 0:
        try:
            return f"{status} (killed by {signal.Signals(-status).name})"
        except ValueError:
            pass
    return str(status)


def compare(before, after):
    """Names of the differing aspects and a description of each."""
    diffs = []
    if before.status != after.status:
        diffs.append(("status", f"before {status_text(before.status)}, "
                                f"after {status_text(after.status)}"))
    if "timeout" in (before.status, after.status):
        return diffs
    for name in ("stdout", "stderr"):
        a, b = getattr(before, name), getattr(after, name)
        if a != b:
            diffs.append((name, first_difference(a, b)))
    def comparable(files):
        # Drop the time of new files, keep everything else.
        return {p: e[:4] if e[0] == "file" else e for p, e in files.items()}
    fa, fb = comparable(before.files), comparable(after.files)
    if fa != fb:
        lines = []
        only_before = sorted(set(fa) - set(fb))
        only_after = sorted(set(fb) - set(fa))
        if only_before:
            lines.append("only before: " + ", ".join(repr(p) for p in only_before))
        if only_after:
            lines.append("only after: " + ", ".join(repr(p) for p in only_after))
        for path in sorted(set(fa) & set(fb)):
            if fa[path] != fb[path]:
                lines.append(describe_file_difference(path, fa[path], fb[path]))
        diffs.append(("files", "\n    ".join(lines)))
    return diffs


# ---------------------------------------------------------------------------
# Reporting


def shell_word(word):
    if all(0x21 <= c < 0x7F for c in word):
        return shlex.quote(word.decode("ascii"))
    return "$'" + "".join(chr(c) if 0x21 <= c < 0x7F and c not in b"'\\" else f"\\x{c:02x}"
                          for c in word) + "'"


def repro_line(case):
    args = " ".join(shell_word(a) for a in case.args)
    if case.family == "corpus":
        return f"KESTRUNE {args} < CORPUS/{shlex.quote(case.label)}"
    data = "".join(chr(c) if 0x20 <= c < 0x7F and c not in b"'\\%" else f"\\x{c:02x}"
                   for c in case.stdin)
    return f"printf -- '{data}' | KESTRUNE {args}"


def describe_case(case):
    lines = [f"  args:  {case.args!r}"]
    if case.family == "corpus":
        lines.append(f"  input: {case.label} ({len(case.stdin)} bytes)")
    else:
        lines.append(f"  stdin: {len(case.stdin)} bytes {case.stdin.hex(' ')}")
        lines.append(f"         {case.stdin!r}")
    if case.tree is not None:
        lines.append("  tree (times in ns from 1500000000 s):")
        for path, (kind, payload, mtime) in case.tree:
            if kind == "file":
                lines.append(f"    {path!r} {len(payload)} bytes, time {mtime - BASE_NS:+d}")
            elif kind == "link":
                lines.append(f"    {path!r} -> {payload!r}")
            else:
                lines.append(f"    {path!r}/")
    lines.append("  again: " + repro_line(case) + ("   (in the tree above)" if case.tree else ""))
    return "\n".join(lines)


def keep_failure(config, case, dest):
    """Runs the case once more, keeping its directories and a description.

    Returns whether the difference showed again: one that does not points at
    a timing or environment dependence rather than at the change.
    """
    results = execute(config, case, dest)
    for side, result in zip(("before", "after"), results):
        for name in ("stdout", "stderr"):
            with open(os.path.join(dest, f"{side}.{name}"), "wb") as f:
                f.write(getattr(result, name))
        with open(os.path.join(dest, side + ".status"), "w") as f:
            f.write(f"{result.status}\n")
    with open(os.path.join(dest, "stdin"), "wb") as f:
        f.write(case.stdin)
    diffs = compare(*results)
    with open(os.path.join(dest, "case.txt"), "w") as f:
        f.write(f"{case.family} case {case.index}, seed {config['seed']}\n")
        f.write(f"before: {config['before']!r}\nafter:  {config['after']!r}\n")
        f.write(describe_case(case) + "\n")
        for name, text in diffs:
            f.write(f"  {name}: {text}\n")
        f.write("run0/ and run1/ are the working directories after the before and after runs"
                " (start/ the tree they began with, when there is one).\n")
    return bool(diffs)


# ---------------------------------------------------------------------------
# Worker processes

CONFIG = {}


def init_worker(config):
    # Inherited by both binaries: a runaway output dies of SIGXFSZ, the same
    # way on both sides, instead of filling the disk. The largest real output
    # (the corpus at two columns) is well under it.
    limit = OUTPUT_LIMIT_BYTES
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    CONFIG.update(config)
    CONFIG["workdir"] = tempfile.mkdtemp(prefix="w", dir=config["scratch"])


def run_case(family, index):
    case = FAMILIES[family](CONFIG, index)
    workdir = os.path.join(CONFIG["workdir"], "stream" if case.tree is None else "tree")
    clean = False
    try:
        before, after = execute(CONFIG, case, workdir)
        # Stream cases share their empty working directories; only a tree, or
        # a stray file, needs them laid anew.
        clean = case.tree is None and not before.files and not after.files
    finally:
        if not clean:
            shutil.rmtree(workdir, ignore_errors=True)
    diffs = compare(before, after)
    both_timed_out = before.status == after.status == "timeout"
    return index, diffs, both_timed_out


def collect_corpus(directory):
    found = []
    for top, dirs, files in os.walk(directory):
        dirs.sort()
        found.extend(os.path.join(top, name) for name in sorted(files))
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description="Compare two kestrune builds case by case.")
    parser.add_argument("--before", required=True, metavar="OLD_BINARY",
                        help="the reference binary")
    parser.add_argument("--after", required=True, metavar="NEW_BINARY",
                        help="the binary under test")
    parser.add_argument("--corpus", metavar="DIR",
                        help="directory of Shift-JIS texts, searched recursively")
    parser.add_argument("--filter-cases", type=int, default=100000, metavar="N")
    parser.add_argument("--tree-runs", type=int, default=300, metavar="N")
    parser.add_argument("--seed", default="1", metavar="S")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, metavar="J")
    parser.add_argument("--keep-failures", metavar="DIR",
                        help="keep the first differing cases of each family here")
    parser.add_argument("--show", type=int, default=5, metavar="N",
                        help="differences shown per family")
    options = parser.parse_args(argv)
    if options.jobs < 1:
        parser.error("--jobs must be at least 1")

    binaries = []
    for binary in (options.before, options.after):
        if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
            parser.error(f"not an executable file: {binary}")
        binaries.append(os.fsencode(os.path.abspath(binary)))

    counts = {"filter": options.filter_cases, "tree": options.tree_runs}
    corpus_files = []
    if options.corpus:
        if not os.path.isdir(options.corpus):
            parser.error(f"not a directory: {options.corpus}")
        corpus_files = collect_corpus(options.corpus)
        counts = {"corpus": len(corpus_files) * len(CORPUS_SETTINGS), **counts}

    scratch = tempfile.mkdtemp(prefix="kestrune-differential-")
    config = {"before": binaries[0], "after": binaries[1], "seed": options.seed,
              "corpus": options.corpus, "corpus_files": corpus_files, "scratch": scratch}
    print(f"seed {options.seed}, {options.jobs} jobs\n"
          f"before: {options.before}\nafter:  {options.after}", flush=True)
    summary, shown = [], {}
    any_difference = False
    try:
        with multiprocessing.Pool(options.jobs, init_worker, (config,)) as pool:
            for family, count in counts.items():
                started = time.monotonic()
                differing, timeouts, first = 0, 0, []
                chunk = max(1, min(256, count // (options.jobs * 8) or 1))
                for index, diffs, both_timed_out in pool.imap_unordered(
                        functools.partial(run_case, family), range(count), chunk):
                    timeouts += both_timed_out
                    if diffs:
                        differing += 1
                        first.append((index, diffs))
                        first.sort()
                        del first[options.show:]
                elapsed = time.monotonic() - started
                line = f"{family:6} {count:7d} cases, {differing:7d} differ"
                if timeouts:
                    line += f", {timeouts} timed out on both sides"
                line += f"  ({elapsed:.1f} s)"
                print(line, flush=True)
                summary.append(line)
                shown[family] = first
                any_difference |= differing > 0
        init_worker(config)  # the report rebuilds cases in this process
        for family, first in shown.items():
            for index, diffs in first:
                case = FAMILIES[family](CONFIG, index)
                print(f"\n[{family} #{index}] differs in {', '.join(name for name, _ in diffs)}")
                print(describe_case(case))
                for name, text in diffs:
                    print(f"  {name}: {text}")
                if options.keep_failures:
                    dest = os.path.join(options.keep_failures, f"{family}-{index}")
                    if os.path.exists(dest):
                        shutil.rmtree(dest)
                    os.makedirs(dest)
                    again = keep_failure(config, case, dest)
                    print(f"  kept in {dest}" + ("" if again else " (the difference did NOT show again)"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\n" + "\n".join(summary))
    print("DIFFERENCES FOUND" if any_difference else "no differences")
    return 1 if any_difference else 0


if __name__ == "__main__":
    sys.exit(main())
