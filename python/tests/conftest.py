"""Shared fixtures: the bundled samples, the C library, the kvextract tool, the shared prints."""

import ctypes
import os
import pathlib

import pytest

import kvextractor

HERE = pathlib.Path(__file__).resolve().parent
SAMPLES = pathlib.Path(os.environ.get("KVE_SAMPLES", HERE.parent.parent / "samples"))
SHARED = pathlib.Path(os.environ.get("KVE_SHARED_DIR", HERE.parent.parent.parent / "shared"))
FVC_SETS = ("fvc2002_db1b", "fvc2002_db2b", "fvc2002_db3b", "fvc2004_db1b", "fvc2004_db2b")


@pytest.fixture(scope="session")
def samples():
    paths = sorted(SAMPLES.glob("*.bmp"))
    assert paths, f"no sample prints in {SAMPLES}"
    return paths


@pytest.fixture(scope="session")
def sample_image(samples):
    return kvextractor.load_image(samples[0])


def shared_prints(limit_per_set):
    """Real prints of ../shared/fingerprints, at most `limit_per_set` of each FVC set."""
    paths = []
    for name in FVC_SETS:
        paths += sorted((SHARED / "fingerprints" / name).glob("*.bmp"))[:limit_per_set]
    return paths


@pytest.fixture(scope="session")
def clib():
    """libKVExtractor.so through ctypes: the C interface, for results to compare against."""
    path = os.environ.get("KVE_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.skip("KVE_LIBRARY (libKVExtractor.so) not given")
    return ctypes.CDLL(os.path.abspath(path))


@pytest.fixture(scope="session")
def kvextract():
    path = os.environ.get("KVEXTRACT")
    if not path or not os.path.exists(path):
        pytest.skip("KVEXTRACT (the kvextract tool) not given")
    return os.path.abspath(path)
