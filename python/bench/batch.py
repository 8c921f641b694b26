"""Batch throughput: kvextractor.batch on a LocalCluster of W worker processes against
kvextract batch --jobs W, on the same images.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/batch.py build/tools/kvextract \\
        [--workers 1,2,4,15] [--repeat 3]

Images: the FVC prints of ../shared/fingerprints (each listed --repeat times). The cluster is
started before the clock runs; its start-up time is printed on its own.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import kvextractor

ROOT = pathlib.Path(__file__).resolve().parents[2]


def main():
    cores = os.cpu_count() or 1
    parser = argparse.ArgumentParser()
    parser.add_argument("kvextract")
    parser.add_argument("--workers", default=",".join(str(n) for n in sorted({1, 2, 4, cores})))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    import distributed

    prints = sorted((ROOT.parent / "shared" / "fingerprints").glob("fvc*/*.bmp"))
    if not prints:
        sys.exit("no FVC prints in ../shared/fingerprints")
    with tempfile.TemporaryDirectory() as scratch:
        listing = pathlib.Path(scratch) / "list.txt"
        listing.write_text("\n".join(str(p) for p in prints * args.repeat) + "\n")
        total = len(prints) * args.repeat
        print(f"{total} images ({len(prints)} FVC prints x {args.repeat})")
        print("workers  kvextract img/s  dask img/s  dask/kvextract  cluster start s")
        for count in (int(n) for n in args.workers.split(",")):
            start = time.perf_counter()
            subprocess.run([args.kvextract, "batch", str(listing), "-o", f"{scratch}/tool",
                            "--jobs", str(count)], check=True, capture_output=True)
            tool = total / (time.perf_counter() - start)
            start = time.perf_counter()
            cluster = distributed.LocalCluster(n_workers=count, threads_per_worker=1,
                                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                               worker_dashboard_address="127.0.0.1:0",
                                               silence_logs=40)
            client = distributed.Client(cluster)
            client.run(lambda: bool(__import__("kvextractor").Extractor()))  # workers warm
            startup = time.perf_counter() - start
            start = time.perf_counter()
            kvextractor.batch(listing, f"{scratch}/dask", client)
            dask = total / (time.perf_counter() - start)
            client.close()
            cluster.close()
            print(f"{count:7d}  {tool:15.1f}  {dask:10.1f}  {dask / tool:14.2f}  {startup:15.1f}")


if __name__ == "__main__":
    main()
