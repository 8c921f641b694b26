"""Throughput of N threads with an extractor each, against one thread: the GIL is released
during extraction, so N threads should run close to N times as fast while cores are free.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/threads.py [--threads 1,2,4,8,15] \
        [--kvextract build/tools/kvextract]

Images: every ninth FVC print of ../shared/fingerprints where present, else the bundled
samples. With --kvextract, kvextract batch --jobs N runs the same work (N times the images)
for a native reference: on a shared machine it shows how much of a shortfall is the
machine's.
"""

import argparse
import os
import pathlib
import subprocess
import tempfile
import threading
import time

import kvextractor

ROOT = pathlib.Path(__file__).resolve().parents[2]


def image_paths():
    shared = ROOT.parent / "shared" / "fingerprints"
    return sorted(shared.glob("fvc*/*.bmp"))[::9] or sorted((ROOT / "samples").glob("*.bmp"))


def run_tool(kvextract, count, paths, rounds):
    with tempfile.TemporaryDirectory() as scratch:
        listing = pathlib.Path(scratch) / "list.txt"
        listing.write_text("\n".join(str(p) for p in paths * rounds * count) + "\n")
        start = time.perf_counter()
        subprocess.run([kvextract, "batch", str(listing), "-o", scratch, "--jobs", str(count)],
                       check=True, capture_output=True)
        return count * rounds * len(paths) / (time.perf_counter() - start)


def run(count, pictures, rounds):
    extractors = [kvextractor.Extractor() for _ in range(count)]
    barrier = threading.Barrier(count + 1)

    def work(extractor):
        barrier.wait()
        for _ in range(rounds):
            for picture in pictures:
                extractor.extract(picture)

    threads = [threading.Thread(target=work, args=(e,)) for e in extractors]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return count * rounds * len(pictures) / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser()
    cores = os.cpu_count() or 1
    parser.add_argument("--threads", default=",".join(str(n) for n in sorted({1, 2, 4, 8, cores}) if n <= cores))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kvextract", help="also time kvextract batch --jobs N")
    args = parser.parse_args()
    paths = image_paths()
    pictures = [kvextractor.load_image(path) for path in paths]
    run(1, pictures[:2], 1)  # warm up
    base = tool_base = None
    print(f"{len(pictures)} images x {args.rounds} rounds per thread")
    print("threads  images/s  speed-up  per thread" + ("  kvextract img/s  speed-up" if args.kvextract else ""))
    for count in (int(n) for n in args.threads.split(",")):
        rate = run(count, pictures, args.rounds)
        base = base or rate
        line = f"{count:7d}  {rate:8.1f}  {rate / base:8.2f}  {rate / base / count:10.2f}"
        if args.kvextract:
            tool = run_tool(args.kvextract, count, paths, args.rounds)
            tool_base = tool_base or tool
            line += f"  {tool:15.1f}  {tool / tool_base:8.2f}"
        print(line)


if __name__ == "__main__":
    main()
