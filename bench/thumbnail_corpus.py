#!/usr/bin/env python3
"""Time and memory of the thumbnailer on every input of the thumbnail fuzz target's corpus.

Each input (the layout is in fuzz/thumbnail_input.h) is unpacked into a folder of map level
files, and `tessellor-cli thumbnail` runs on the file it asks about at the size it asks for, as
a file manager would run it. Prints the slowest and the largest runs against the thumbnailer's
limits (one second, 64 MB); time is the processor time the run took, which other work on the
machine does not stretch as it stretches the time on the clock (printed beside it):

    bench/thumbnail_corpus.py build/ci/tools/tessellor-cli build/fuzz/corpus/fuzz_thumbnail
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

LIMIT_SECONDS = 1.0
LIMIT_KILOBYTES = 64 * 1024
MAX_FILES = 8


def unpack(data):
    """The size asked, the name asked about and the files (name, bytes) of one input."""
    if len(data) < 3:
        return None
    size = 1 + struct.unpack_from("<H", data, 0)[0] % 1024
    asked = data[2]
    files, at = [], 3
    while at + 5 <= len(data) and len(files) < MAX_FILES:
        name = data[at]
        length = struct.unpack_from("<I", data, at + 1)[0]
        at += 5
        files.append(("map%02d.dat" % name if name < 100 else "map.dat", data[at:at + length]))
        at += min(length, len(data) - at)
    if not files:
        return None
    return size, files[asked % len(files)][0], files


def run(cli, size, asked, files):
    with tempfile.TemporaryDirectory() as folder:
        for name, data in files:
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        start = time.monotonic()
        child = subprocess.Popen([cli, "thumbnail", os.path.join(folder, asked), os.path.join(folder, "t.png"),
                                  "--size", str(size)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        return usage.ru_utime + usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status), wall


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cli, corpus = sys.argv[1], sys.argv[2]
    runs = []
    for entry in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, entry), "rb") as source:
            unpacked = unpack(source.read())
        if unpacked:
            runs.append((entry,) + run(cli, *unpacked))
    if not runs:
        sys.exit("no inputs in " + corpus)
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "unknown processor")
    print("%d inputs on %s" % (len(runs), model))
    statuses = sorted({r[3] for r in runs})
    print("exit statuses: %s" % ", ".join(str(s) for s in statuses))
    for title, key, unit, limit in (("slowest", 1, "s", LIMIT_SECONDS), ("largest", 2, "KB", LIMIT_KILOBYTES)):
        print("%s:" % title)
        for r in sorted(runs, key=lambda r: -r[key])[:3]:
            print("  %-44s %8.3f s %8d KB  (%.3f s on the clock)" % (r[0], r[1], r[2], r[4]))
        worst = max(r[key] for r in runs)
        print("  limit %s %s: %s" % (limit, unit, "held" if worst < limit else "PASSED"))
    return 0 if all(r[1] < LIMIT_SECONDS and r[2] < LIMIT_KILOBYTES and r[3] >= 0 for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
