"""Template formats through the package: the model, conversions, keys, refusals (where the
library has its template toolkit)."""

import numpy as np
import pytest

import kvextractor

pytestmark = pytest.mark.skipif(not kvextractor.HAS_TEMPLATE_TOOLKIT,
                                reason="library without template toolkit")


@pytest.fixture(scope="module")
def extracted(samples):
    return kvextractor.Extractor().extract(samples[0])


def test_native_model_matches_the_extraction(extracted):
    record = kvextractor.read_template(extracted.template)
    assert record.format == "native" and len(record.views) == 1
    m = record.minutiae
    assert len(m) == len(extracted.minutiae)
    # Default mode at 500 dpi: template coordinates plus the origin are image pixels (to the
    # pixel: compact native records keep every other one).
    assert np.abs(m["x"] + extracted.origin[0] - extracted.minutiae["x"]).max() <= 1
    assert np.abs(m["y"] + extracted.origin[1] - extracted.minutiae["y"]).max() <= 1
    assert record.block_map.shape == (40, 40) and record.block_width > 0


def test_formats_and_conversions(samples, extracted):
    iso = kvextractor.Extractor(iso=True).extract(samples[0]).template
    strict = kvextractor.Extractor(iso2005=True).extract(samples[0]).template
    assert kvextractor.detect_format(extracted.template) == "native"
    assert kvextractor.detect_format(iso) == "iso"
    assert kvextractor.detect_format(strict) == "iso2005"
    assert kvextractor.detect_format(b"\x01\x02") is None
    reference = kvextractor.read_template(iso).minutiae
    assert len(kvextractor.read_template(strict).minutiae) == len(reference)
    for target in ("iso2005", "ansi378", "iso2011", "xyt"):
        converted = kvextractor.convert(iso, to=target)
        assert kvextractor.detect_format(converted) == target
        back = kvextractor.read_template(converted, image_size=(500, 500))
        assert len(back.minutiae) == len(reference), target
        assert np.array_equal(back.minutiae["x"], reference["x"]), target
    card = kvextractor.convert(iso, to="card-normal")
    assert len(kvextractor.read_template(card, format="card-normal").minutiae) == len(reference)


def test_keys(extracted):
    key = bytes(range(7, 39))
    sealed = kvextractor.encrypt(extracted.template, key)
    assert len(kvextractor.read_template(sealed, key).minutiae) == len(extracted.minutiae)
    resealed = kvextractor.convert(sealed, to="native", key=key, out_key=key.hex())
    assert kvextractor.read_template(resealed, key).minutiae.tolist() == (
        kvextractor.read_template(extracted.template).minutiae.tolist())


@pytest.mark.parametrize("call, error", [
    (lambda t: kvextractor.read_template(b"FMR\0 20\0" + b"\xff" * 40), kvextractor.Error),
    (lambda t: kvextractor.read_template(t[: len(t) // 2]), kvextractor.Error),
    (lambda t: kvextractor.read_template(t, format="jpeg"), ValueError),
    (lambda t: kvextractor.convert(t, to="pdf"), ValueError),
    (lambda t: kvextractor.read_template("samples/001f07_a.kvt"), TypeError),
    (lambda t: kvextractor.read_template(t, key=b"short"), ValueError),
], ids=["malformed", "truncated", "unknown format", "unknown target", "path", "bad key"])
def test_refusals(extracted, call, error):
    with pytest.raises(error) as raised:
        call(extracted.template)
    if error is kvextractor.Error:
        assert raised.value.status < 0 and "byte" in str(raised.value)
