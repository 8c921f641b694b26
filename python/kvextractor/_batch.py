"""Batch extraction on a Dask distributed cluster, writing what ``kvextract batch`` writes."""

from __future__ import annotations

import json
import math
import os
import sys
import tempfile
import threading
import time
import uuid
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _core, _native

__all__ = ["Summary", "batch", "list_inputs", "template_extension", "template_names"]

_IMAGE_EXTENSIONS = (".bmp", ".png", ".jpg", ".jpeg", ".pgm")
_SETTINGS = ("mode", "template_size", "iso", "iso2005", "detect_core", "dpi")

Source = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


class Summary(list):
    """The rows of summary.jsonl as dicts, in input order: ``file``, ``status``,
    ``statusText``, ``quality``, ``minutiae``, ``ms``, ``template`` (the template's file name,
    when one was written) and ``error`` (when the image could not be read or its template not
    written)."""

    def to_pandas(self):
        """The rows as a pandas DataFrame (pandas must be installed)."""
        import pandas

        return pandas.DataFrame(list(self))

    @property
    def accepted(self) -> int:
        """The number of images that gave a template."""
        return sum(1 for row in self if "template" in row)

    @property
    def failed(self) -> int:
        """The number of images without a template written."""
        return len(self) - self.accepted


def _is_url(path: str) -> bool:
    return "://" in path


def _is_image_name(name: str) -> bool:
    return os.path.splitext(os.path.basename(name))[1].lower() in _IMAGE_EXTENSIONS


def list_inputs(source: Source) -> List[str]:
    """The images a batch over `source` processes, in the order kvextract batch takes them.

    A folder gives every BMP, PNG, JPEG and PGM file below it (by extension, any case),
    sorted by path. Any other path is a list file: one image path or URL a line, blank lines
    and lines starting with '#' skipped. A folder or list file given as a URL is read with
    fsspec. An iterable of paths is taken as it is. Raises ValueError when nothing is found.
    """
    if isinstance(source, (str, os.PathLike)):
        name = os.fspath(source)
        if _is_url(name):
            files = _list_url(name)
        elif os.path.isdir(name):
            files = _list_folder(name)
        else:
            try:
                with open(name, "rb") as handle:
                    files = _list_lines(handle.read())
            except OSError:
                raise ValueError(f"cannot open {name}") from None
    else:
        files = [os.fspath(path) for path in source]
    if not files:
        raise ValueError(f"{os.fspath(source) if isinstance(source, (str, os.PathLike)) else 'the list'}: "
                         "no images (BMP, PNG, JPEG, PGM) found")
    return files


def _list_folder(folder: str) -> List[str]:
    files = []
    for root, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if _is_image_name(name) and os.path.isfile(path):
                files.append(path)
    return sorted(files, key=os.fsencode)


def _list_lines(data: bytes) -> List[str]:
    files = []
    for line in data.split(b"\n"):
        line = line.rstrip(b"\r ")
        if line and not line.startswith(b"#"):
            files.append(os.fsdecode(line))
    return files


def _list_url(url: str) -> List[str]:
    import fsspec

    fs, path = fsspec.core.url_to_fs(url)
    if fs.isdir(path):
        found = [p for p in fs.find(path) if _is_image_name(p)]
        return sorted(fs.unstrip_protocol(p) for p in found)
    with fs.open(path, "rb") as handle:
        return _list_lines(handle.read())


def _stem(path: str) -> str:
    name = path.rsplit("/", 1)[-1]
    if name in (".", ".."):
        return name
    return os.path.splitext(name)[0]


def template_extension(iso: bool, iso2005: bool = False) -> str:
    """The extension kvextract gives templates: .kvt native, .ist the library's ISO record,
    and for the strict 2005 record .fmr where the library has the template toolkit (the tool
    then names files by format), else .ist."""
    if iso2005 and _native.HAS_TEMPLATE_TOOLKIT:
        return ".fmr"
    return ".ist" if iso or iso2005 else ".kvt"


def template_names(files: Sequence[str], extension: str) -> List[str]:
    """The template file names kvextract batch gives `files`, in order: each input's stem
    with `extension`, and for a name an earlier input already has, the first free one of
    STEM_2, STEM_3, ..."""
    taken = set()
    names = []
    for path in files:
        stem = _stem(path)
        name = stem + extension
        k = 2
        while name in taken:
            name = f"{stem}_{k}{extension}"
            k += 1
        taken.add(name)
        names.append(name)
    return names


# ---- on the workers ----

_local = threading.local()


def _worker_extractor(settings: Tuple[Tuple[str, Any], ...]) -> _core.Extractor:
    """One extractor per worker thread (one per worker process with one thread each), kept
    for every task with the same settings."""
    cache = getattr(_local, "extractors", None)
    if cache is None:
        cache = _local.extractors = {}
    extractor = cache.get(settings)
    if extractor is None:
        options = dict(settings)
        options.pop("dpi", None)
        extractor = cache[settings] = _core.Extractor(**options)
    return extractor


def _write_atomically(path: str, data: bytes, token: str = "") -> None:
    """Writes `data` to a temporary file beside `path`, then renames it: readers see the
    whole file or none. Temporary names start with .kve-<token>-."""
    folder = os.path.dirname(path) or "."
    handle, temporary = tempfile.mkstemp(prefix=f".kve-{token}-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _load_any(path: str) -> Tuple[Any, int]:
    """Pixels and stated dpi of a local path or an fsspec URL (fetched to a local copy);
    raises ImageError with the reader's message."""
    if not _is_url(path):
        pixels, dpi, _notes = _native.load_image(os.fsencode(path))
        return pixels, dpi
    import fsspec

    try:
        with fsspec.open(path, "rb") as source:
            data = source.read()
    except Exception as error:
        raise _native.ImageError(f"cannot open {path}: {error}") from None
    with tempfile.NamedTemporaryFile(suffix=os.path.splitext(path)[1]) as copy:
        copy.write(data)
        copy.flush()
        try:
            pixels, dpi, _notes = _native.load_image(os.fsencode(copy.name))
        except _native.ImageError as error:
            raise _native.ImageError(str(error).replace(copy.name, path)) from None
        return pixels, dpi


def _extract_one(extractor: _core.Extractor, item: Tuple[str, str, str], out: Tuple[str, str],
                 dpi: Optional[int], token: str) -> Dict[str, Any]:
    """One image. `item` is the path to use (absolute for local files, since a worker's
    working folder is its own), the path as the caller gave it, and the template's name;
    `out` the output folder likewise."""
    path, shown, name = item
    row: Dict[str, Any] = {"file": shown, "status": _core.ERROR, "quality": 0, "minutiae": 0}
    start = time.perf_counter()
    try:
        pixels, file_dpi = _load_any(path)
    except _native.ImageError as error:
        row["error"] = str(error).replace(path, shown)
    else:
        result = extractor.extract(pixels, dpi=dpi or (file_dpi if file_dpi > 0 else 500))
        row["status"], row["quality"] = result.status, result.quality
        if result.template:
            row["minutiae"] = len(result.minutiae)
            try:
                _write_atomically(os.path.join(out[0], name), result.template, token)
                row["template"] = name
            except OSError as error:
                reason = os.strerror(error.errno) if error.errno else str(error)
                row["error"] = f"cannot write {os.path.join(out[1], name)}: {reason}"
    row["ms"] = (time.perf_counter() - start) * 1000.0
    return row


def _run_chunk(items: Sequence[Tuple[int, Tuple[str, str, str]]], out: Tuple[str, str],
               settings: Tuple[Tuple[str, Any], ...], token: str) -> List[Tuple[int, Dict[str, Any]]]:
    extractor = _worker_extractor(settings)
    dpi = dict(settings).get("dpi")
    return [(index, _extract_one(extractor, item, out, dpi, token)) for index, item in items]


# ---- on the client ----


def _text(value: str) -> str:
    """`value` as JSON text holds it: a name that is not UTF-8 gets U+FFFD for each
    ill-formed sequence."""
    return os.fsencode(value).decode("utf-8", "replace")


def _summary_row(row: Dict[str, Any]) -> Dict[str, Any]:
    final = {
        "file": _text(row["file"]),
        "status": row["status"],
        "statusText": _core.error_message(row["status"]),
        "quality": row["quality"],
        "minutiae": row["minutiae"],
        "ms": math.floor(row["ms"] * 1000 + 0.5) / 1000,
    }
    for key in ("template", "error"):
        if key in row:
            final[key] = _text(row[key])
    return final


def _summary_line(row: Dict[str, Any]) -> str:
    return json.dumps(row, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def _checked_settings(settings: Dict[str, Any]) -> Tuple[Tuple[str, Any], ...]:
    unknown = set(settings) - set(_SETTINGS)
    if unknown:
        raise TypeError(f"unknown settings: {', '.join(sorted(unknown))}; settings: {', '.join(_SETTINGS)}")
    options = {k: v for k, v in settings.items() if k != "dpi"}
    extractor = _core.Extractor(**options)  # raises on a bad setting, before any work starts
    normalised = extractor.settings()
    dpi = settings.get("dpi")
    if dpi is not None:
        normalised["dpi"] = _core._check_int("dpi", dpi, 1, 2**31 - 1)
    return tuple(sorted(normalised.items()))


def _local_client(workers: Optional[int]):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        # Every listening socket on loopback, the status pages included.
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        silence_logs=50,  # logging.CRITICAL: shutdown races log harmless errors
    )
    return Client(cluster), cluster


def batch(
    paths: Source,
    out_dir: Union[str, "os.PathLike[str]"],
    client: Any = None,
    *,
    workers: Optional[int] = None,
    chunk_size: Optional[int] = None,
    progress: Optional[Callable[[int, int], None]] = None,
    **settings: Any,
) -> Summary:
    """Extracts every image of `paths` on a Dask distributed cluster into `out_dir`.

    ``paths``: a folder, a list file or an iterable of paths (see list_inputs); each path or
    URL must be readable where the workers run. ``out_dir``: a folder that the workers and
    this process share. ``client``: a ``distributed.Client``; None starts a LocalCluster of
    `workers` processes (default: one per core) on 127.0.0.1 for this call. ``settings``:
    mode, template_size, iso, iso2005, detect_core (as for Extractor) and dpi (None: each
    file's own, else 500).

    Writes one template per image that gives one, named as kvextract batch names it (each
    written whole or not at all), and summary.jsonl with one line per image in input order.
    An image that fails is reported in its row and the batch goes on; the images of a worker
    that dies are done again on another. ``progress(done, total)`` is called as chunks finish.
    Returns the summary rows.
    """
    files = list_inputs(paths)
    frozen = _checked_settings(settings)
    out = os.fspath(out_dir)
    os.makedirs(out, exist_ok=True)
    token = uuid.uuid4().hex[:12]
    own = None
    if client is None:
        client, own = _local_client(workers)
    try:
        width = len(client.scheduler_info().get("workers", {})) or 1
        size = chunk_size or max(1, min(32, len(files) // (width * 8)))
        options = dict(frozen)
        names = template_names(files, template_extension(options["iso"], options["iso2005"]))
        indexed = [(i, (path if _is_url(path) else os.path.abspath(path), path, names[i]))
                   for i, path in enumerate(files)]
        chunks = [indexed[i:i + size] for i in range(0, len(indexed), size)]
        futures = client.map(_run_chunk, chunks, out=(os.path.abspath(out), out), settings=frozen,
                             token=token, pure=False)
        from distributed import as_completed

        rows: List[Optional[Dict[str, Any]]] = [None] * len(files)
        done = 0
        for future in as_completed(futures):
            finished = future.result()
            for index, row in finished:
                rows[index] = row
            done += len(finished)
            if progress is not None:
                progress(done, len(files))
            future.release()
    finally:
        if own is not None:
            client.close()
            own.close()
        # What a worker that died mid-write left behind.
        for name in os.listdir(out):
            if name.startswith(f".kve-{token}-"):
                try:
                    os.unlink(os.path.join(out, name))
                except OSError:
                    pass
    summary = Summary(_summary_row(row) for row in rows if row is not None)
    lines = "".join(_summary_line(row) + "\n" for row in summary)
    _write_atomically(os.path.join(out, "summary.jsonl"), lines.encode("utf-8"), token)
    return summary


def progress_bar(stream=None) -> Callable[[int, int], None]:
    """A progress callback drawing a bar like kvextract's on `stream` (default stderr)."""
    stream = stream or sys.stderr

    def draw(done: int, total: int) -> None:
        filled = done * 40 // total if total else 40
        stream.write(f"\r[{'#' * filled}{'.' * (40 - filled)}] {done}/{total}")
        if done == total:
            stream.write("\n")
        stream.flush()

    return draw
