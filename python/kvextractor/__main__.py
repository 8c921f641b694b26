"""python3 -m kvextractor batch DIR|LIST -o OUT [--scheduler tcp://HOST:PORT] [--workers N]"""

from __future__ import annotations

import argparse
import os
import sys
import time
from typing import List, Optional

from . import _batch, _core


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m kvextractor",
                                     description="Fingerprint extraction from Python.")
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser(
        "batch",
        help="extract a folder or list of images on a Dask cluster",
        description="Writes a template per image and summary.jsonl into OUT, as kvextract batch "
        "does, with the work spread over a Dask distributed cluster.")
    run.add_argument("source", help="a folder of images, or a file listing one image path or URL a line")
    run.add_argument("-o", "--output", required=True, help="output folder (shared with the workers)")
    where = run.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, help="worker processes of a local cluster (default: one per core)")
    run.add_argument("--dpi", type=int, help="resolution of the images (default: each file's own, else 500)")
    run.add_argument("-m", "--mode", default="default", help="default, profile1, profile2, profile3 or 1001..1004")
    run.add_argument("--iso", action="store_true", help="write the ISO record instead of the native template")
    run.add_argument("--iso2005", action="store_true", help="write the strict ISO/IEC 19794-2:2005 form")
    run.add_argument("--size", type=int, default=384, help="maximum template size, 256..1024")
    run.add_argument("--core", action="store_true", help="check the core position (advice with the template)")
    run.add_argument("--chunk", type=int, help="images per task (default: chosen from the batch size)")
    run.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                     help="progress bar on stderr (auto: when it is a terminal)")
    return parser


def _batch_command(args: argparse.Namespace) -> int:
    settings = dict(mode=args.mode, template_size=args.size, iso=args.iso, iso2005=args.iso2005,
                    detect_core=args.core, dpi=args.dpi)
    if args.workers is not None and args.workers < 1:
        print("kvextractor: --workers takes a number of at least 1", file=sys.stderr)
        return 2
    show = args.progress == "always" or (args.progress == "auto" and sys.stderr.isatty())
    client = None
    try:
        if args.scheduler:
            from distributed import Client

            client = Client(args.scheduler)
        start = time.perf_counter()
        summary = _batch.batch(args.source, args.output, client, workers=args.workers,
                               chunk_size=args.chunk,
                               progress=_batch.progress_bar() if show else None, **settings)
        seconds = time.perf_counter() - start
        workers = len(client.scheduler_info()["workers"]) if client else args.workers or os.cpu_count()
    except (ValueError, TypeError, OSError, _core.Error) as error:
        # Bad inputs or settings, an output folder that cannot be made, a scheduler that
        # cannot be reached.
        print(f"kvextractor: {error}", file=sys.stderr)
        return 2
    finally:
        if client is not None:
            client.close()
    for row in summary:
        if "error" in row:
            print(f"kvextractor: {row['error']}", file=sys.stderr)
    path = os.path.join(args.output, "summary.jsonl")
    rate = len(summary) / seconds if seconds > 0 else 0.0
    print(f"{len(summary)} images, {summary.accepted} templates, {summary.failed} failed, "
          f"{workers} workers, {seconds:.3f} s, {rate:.1f} images/s; summary {path}")
    return 0 if summary.failed == 0 else 1


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    args = _parser().parse_args(argv)
    if args.command == "batch":
        return _batch_command(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
