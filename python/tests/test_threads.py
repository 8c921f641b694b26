"""The thread rules: extractors of their own run side by side; one shared extractor refuses a
second caller instead of mixing two extractions."""

import threading

import pytest

import kvextractor


def test_own_extractors_in_parallel_give_the_reference(samples):
    images = [kvextractor.load_image(path) for path in samples]
    reference = [kvextractor.Extractor().extract(image).template for image in images]
    failures = []

    def work():
        extractor = kvextractor.Extractor()
        for _ in range(5):
            for image, expected in zip(images, reference):
                if extractor.extract(image).template != expected:
                    failures.append(image.shape)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures


def test_shared_extractor_refuses_a_second_thread(sample_image):
    extractor = kvextractor.Extractor()
    expected = extractor.extract(sample_image).template
    stop = threading.Event()
    results = []

    def extract_until_stopped():
        for _ in range(500):  # bounded: about 15 ms each
            if stop.is_set():
                break
            results.append(extractor.extract(sample_image).template)

    worker = threading.Thread(target=extract_until_stopped)
    worker.start()
    refused = []
    try:
        while worker.is_alive() and not refused:
            for call in (lambda: extractor.extract(sample_image), lambda: extractor.mode,
                         lambda: setattr(extractor, "template_size", 384)):
                try:
                    call()
                except kvextractor.BusyError as error:
                    refused.append(error)
                    break
    finally:
        stop.set()
        worker.join()
    assert refused, "a second thread was never refused"
    assert isinstance(refused[0], RuntimeError) and "another thread" in str(refused[0])
    # The owner's extractions were not disturbed, and the extractor works on afterwards.
    assert results and all(template == expected for template in results)
    assert extractor.extract(sample_image).template == expected
