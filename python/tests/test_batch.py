"""Batch extraction on a LocalCluster (worker processes on 127.0.0.1) against kvextract batch:
the same template bytes and the same summary fields, also when a worker is killed mid-run."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import kvextractor
from kvextractor import _batch
from conftest import SAMPLES, shared_prints

pytestmark = pytest.mark.batch
distributed = pytest.importorskip("distributed")


def start_cluster(workers):
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0", silence_logs=40)
    return cluster, distributed.Client(cluster)


@pytest.fixture(scope="module")
def client():
    cluster, client = start_cluster(3)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, samples):
    """A folder as batches meet them: nested folders, an upper-case extension, a PGM, a file
    that is no image, a file that is no image by its name, and real prints where present."""
    root = tmp_path_factory.mktemp("inputs")
    (root / "nested" / "deeper").mkdir(parents=True)
    for path in samples:
        (root / path.name).write_bytes(path.read_bytes())
    (root / "nested" / "UPPER.BMP").write_bytes(samples[0].read_bytes())
    pixels = kvextractor.load_image(samples[1])
    height, width = pixels.shape
    (root / "nested" / "deeper" / "grey.pgm").write_bytes(
        b"P5\n%d %d\n255\n" % (width, height) + pixels.tobytes())
    (root / "nested" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    (root / "notes.txt").write_text("not an image")
    for path in shared_prints(12):
        (root / f"{path.parent.name}_{path.name}").symlink_to(path)
    return root


def run_tool(kvextract, source, out, options=()):
    run = subprocess.run([kvextract, "batch", str(source), "-o", str(out), "--jobs", "4", *options],
                         capture_output=True)
    assert run.returncode in (0, 1), run.stderr  # 1: some image gave no template


def summary_lines(folder):
    return (folder / "summary.jsonl").read_text(encoding="utf-8").splitlines()


def comparable(row, with_template):
    """A summary row without the fields that differ between runs: the time, and the quality
    of a rejected print (one refused for its size reports what its extractor held before).
    A kvextract whose rows name no template is compared without that field."""
    row = dict(row)
    del row["ms"]
    if row["status"] == -302:
        del row["quality"]
    if not with_template:
        row.pop("template", None)
    return row


def assert_same_output(expected_dir, actual_dir, summary=None):
    expected_files = sorted(os.listdir(expected_dir))
    assert sorted(os.listdir(actual_dir)) == expected_files
    for name in expected_files:
        if name != "summary.jsonl":
            assert (actual_dir / name).read_bytes() == (expected_dir / name).read_bytes(), name
    expected = [json.loads(line) for line in summary_lines(expected_dir)]
    actual = [json.loads(line) for line in summary_lines(actual_dir)]
    with_template = any("template" in row for row in expected)
    keys = [[k for k in row if with_template or k != "template"] for row in actual]
    assert keys == [list(row) for row in expected]  # the same keys in the same order
    assert [comparable(row, with_template) for row in actual] == [
        comparable(row, with_template) for row in expected]
    if summary is not None:
        assert list(summary) == actual
    return actual


@pytest.mark.parametrize("files, names", [
    (["a/1.bmp", "b/1.png", "1_2.bmp"], ["1.kvt", "1_2.kvt", "1_2_2.kvt"]),
    (["x/a.b.bmp", "x/.bmp", "x/.", "file:///p/q/r.pgm"], ["a.b.kvt", ".bmp.kvt", "..kvt", "r.kvt"]),
    (["p.bmp", "p.bmp", "p.bmp"], ["p.kvt", "p_2.kvt", "p_3.kvt"]),
])
def test_template_names(files, names):
    assert _batch.template_names(files, ".kvt") == names
    assert _batch.template_names(files[:1], ".ist") == [names[0][:-4] + ".ist"]


SETTINGS = [
    ({}, []),
    ({"mode": "profile2", "iso2005": True, "detect_core": True, "template_size": 256},
     ["-m", "profile2", "--iso2005", "--core", "--size", "256"]),
    ({"mode": 1003, "iso": True, "dpi": 550}, ["-m", "profile3", "--iso", "--dpi", "550"]),
]


@pytest.mark.parametrize("settings, options", SETTINGS, ids=["default", "profile2-iso2005-core",
                                                             "profile3-iso-550dpi"])
def test_folder_matches_kvextract(kvextract, client, inputs, tmp_path, settings, options):
    run_tool(kvextract, inputs, tmp_path / "tool", options)
    summary = kvextractor.batch(inputs, tmp_path / "dask", client, **settings)
    assert_same_output(tmp_path / "tool", tmp_path / "dask", summary)
    failed = [row for row in summary if "error" in row]
    assert [os.path.basename(row["file"]) for row in failed] == ["broken.png"]
    assert failed[0]["status"] == -1 and failed[0]["statusText"] == "ERROR"
    assert summary.accepted + summary.failed == len(summary) > 3


def test_list_file_matches_kvextract(kvextract, client, samples, tmp_path):
    listing = tmp_path / "list.txt"
    lines = ["# prints", "", str(samples[0]) + "\r", str(samples[1]) + "  ",
             str(tmp_path / "missing.bmp"), str(samples[2])]
    listing.write_text("\n".join(lines))
    run_tool(kvextract, listing, tmp_path / "tool")
    summary = kvextractor.batch(listing, tmp_path / "dask", client)
    assert_same_output(tmp_path / "tool", tmp_path / "dask", summary)
    assert summary[2]["error"].startswith(f"cannot open {tmp_path / 'missing.bmp'}")
    assert [row.get("template") for row in summary] == [
        samples[0].stem + ".kvt", samples[1].stem + ".kvt", None, samples[2].stem + ".kvt"]
    pandas = pytest.importorskip("pandas")
    frame = summary.to_pandas()
    assert isinstance(frame, pandas.DataFrame) and list(frame["file"]) == [r["file"] for r in summary]


def test_relative_paths_mean_the_callers_folder(kvextract, client, samples, tmp_path, monkeypatch):
    """The workers were started elsewhere; relative inputs and outputs still name the
    caller's files, and the summary shows them as given, as kvextract batch does."""
    (tmp_path / "in").mkdir()
    for path in samples:
        (tmp_path / "in" / path.name).symlink_to(path)
    subprocess.run([kvextract, "batch", "in", "-o", "tool"], cwd=tmp_path, capture_output=True)
    monkeypatch.chdir(tmp_path)
    summary = kvextractor.batch("in", "dask", client)
    assert_same_output(tmp_path / "tool", tmp_path / "dask", summary)
    assert summary[0]["file"] == os.path.join("in", samples[0].name)


def test_urls_on_a_cluster_of_its_own(samples, tmp_path):
    """No client: a LocalCluster is started for the call. Paths may be fsspec URLs."""
    summary = kvextractor.batch([f"file://{path}" for path in samples], tmp_path / "out", workers=2)
    assert [row["file"] for row in summary] == [f"file://{path}" for path in samples]
    for path in samples:
        expected = kvextractor.Extractor().extract(path).template
        assert (tmp_path / "out" / (path.stem + ".kvt")).read_bytes() == expected


def test_command_line(kvextract, client, inputs, tmp_path):
    run_tool(kvextract, inputs, tmp_path / "tool", ["--iso"])
    run = subprocess.run(
        [sys.executable, "-m", "kvextractor", "batch", str(inputs), "-o", str(tmp_path / "cli"),
         "--iso", "--scheduler", client.scheduler.address, "--progress", "always"],
        capture_output=True, text=True, timeout=300)
    assert run.returncode == 1, run.stderr  # broken.png gave no template
    assert_same_output(tmp_path / "tool", tmp_path / "cli")
    count = len(summary_lines(tmp_path / "tool"))
    assert f"] {count}/{count}" in run.stderr and "broken.png" in run.stderr
    assert run.stdout.startswith(f"{count} images, ") and "summary" in run.stdout
    missing = subprocess.run([sys.executable, "-m", "kvextractor", "batch", str(tmp_path / "none"),
                              "-o", str(tmp_path / "x"), "--workers", "1"],
                             capture_output=True, text=True, timeout=120)
    assert missing.returncode == 2 and "cannot open" in missing.stderr


def test_bad_settings_fail_before_any_work(client, samples, tmp_path):
    for settings, error in (({"mode": "fast"}, ValueError), ({"speed": 3}, TypeError),
                            ({"dpi": 0}, ValueError)):
        with pytest.raises(error):
            kvextractor.batch(samples, tmp_path / "out", client, **settings)
    assert not (tmp_path / "out").exists()


def test_killed_worker_loses_and_doubles_nothing(kvextract, samples, tmp_path):
    prints = shared_prints(100)
    source = tmp_path / "many"
    source.mkdir()
    if prints:
        for path in prints:
            (source / f"{path.parent.name}_{path.name}").symlink_to(path)
    else:
        for copy in range(80):
            for path in samples:
                (source / f"{copy:02d}_{path.name}").symlink_to(path)
    run_tool(kvextract, source, tmp_path / "tool")
    total = len(summary_lines(tmp_path / "tool"))
    out = tmp_path / "dask"

    cluster, client = start_cluster(2)
    try:
        outcome = {}
        runner = threading.Thread(target=lambda: outcome.update(
            summary=kvextractor.batch(source, out, client, chunk_size=2)))
        runner.start()
        killed = None
        deadline = time.monotonic() + 120
        while killed is None and runner.is_alive() and time.monotonic() < deadline:
            written = len(os.listdir(out)) if out.exists() else 0
            busy = [address for address, keys in client.processing().items() if keys]
            if written >= 10 and busy:
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed = written
            time.sleep(0.01)
        runner.join(timeout=300)
        assert not runner.is_alive()
    finally:
        client.close()
        cluster.close()
    assert killed is not None and killed < total, "no worker was killed mid-run"
    summary = outcome["summary"]
    assert len(summary) == total and len({row["file"] for row in summary}) == total
    assert_same_output(tmp_path / "tool", out, summary)
