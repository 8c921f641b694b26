"""Comparison through the package: scores, galleries, keys, threads (where the library has
its matcher)."""

import threading

import pytest

import kvextractor
from conftest import SHARED

pytestmark = pytest.mark.skipif(not kvextractor.HAS_MATCHER, reason="library without matcher")


@pytest.fixture(scope="module")
def templates(samples):
    extractor = kvextractor.Extractor()
    return [extractor.extract(path).template for path in samples]


def test_scores(templates):
    a, b = templates[0], templates[1]
    self_score = kvextractor.match(a, a)
    assert self_score >= kvextractor.threshold_for_fmr() > kvextractor.match(a, b)
    assert kvextractor.match(a, b) == kvextractor.match(b, a)
    prepared = kvextractor.prepare(a)
    assert kvextractor.match(prepared, bytearray(a)) == self_score
    key = bytes(range(32))
    sealed = kvextractor.encrypt(a, key)
    assert kvextractor.match(sealed, a, key=key) == self_score
    assert kvextractor.threshold_for_fmr(100) <= kvextractor.threshold_for_fmr(100_000)


def test_same_finger_scores_above_other_fingers():
    pairs = [SHARED / "fingerprints" / "fvc2002_db1b" / name for name in
             ("101_1.bmp", "101_2.bmp", "102_1.bmp")]
    if not all(path.exists() for path in pairs):
        pytest.skip("../shared/fingerprints not present")
    first, second, other = (kvextractor.Extractor().extract(p).template for p in pairs)
    assert kvextractor.match(first, second) > kvextractor.match(first, other)


def test_refusals(templates):
    with pytest.raises(kvextractor.Error) as raised:
        kvextractor.prepare(b"not a template at all")
    assert raised.value.status < 0
    with pytest.raises(TypeError):
        kvextractor.match("text", templates[0])
    with pytest.raises(ValueError):
        kvextractor.threshold_for_fmr(0)


def test_gallery(templates):
    gallery = kvextractor.Gallery()
    for number, template in enumerate(templates):
        gallery.add(number, template)
    assert len(gallery) == len(templates)
    hits = gallery.search(templates[1], k=10)
    assert len(hits) == len(templates) and hits[0][0] == 1
    assert [score for _, score in hits] == sorted((score for _, score in hits), reverse=True)
    assert hits[0][1] == kvextractor.match(templates[1], templates[1])
    assert gallery.search(templates[1], k=1) == hits[:1]
    with pytest.raises(kvextractor.Error):
        gallery.add(1, templates[0])
    assert len(gallery) == len(templates)
    with pytest.raises(ValueError):
        gallery.search(templates[0], k=0)


def test_gallery_threads(templates):
    """Searches run side by side with the same results; an addition during a search is
    refused, not interleaved."""
    gallery = kvextractor.Gallery()
    prepared = [kvextractor.prepare(t) for t in templates]
    for number in range(300):
        gallery.add(number, prepared[number % len(prepared)])
    expected = gallery.search(prepared[0], k=5)
    results, stop = [], threading.Event()

    def search():
        for _ in range(200):
            if stop.is_set():
                break
            results.append(gallery.search(prepared[0], k=5))

    threads = [threading.Thread(target=search) for _ in range(3)]
    for thread in threads:
        thread.start()
    refused = False
    try:
        for attempt in range(100_000):
            if not any(thread.is_alive() for thread in threads):
                break
            try:
                gallery.add(1000 + attempt, prepared[0])
            except kvextractor.BusyError:
                refused = True
                break
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    assert refused
    assert results and all(result[:1] == expected[:1] for result in results)
