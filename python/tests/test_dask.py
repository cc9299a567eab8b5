"""xmlsift.dask.extract_bag on a real cluster: a scheduler and two worker processes on the loopback."""
import dask
import pytest

import xmlsift
import xmlsift.dask

distributed = pytest.importorskip("distributed")


def test_a_corpus_on_the_cluster_equals_one_process(client, corpus):
    assert len(client.scheduler_info()["workers"]) == 2
    assert client.scheduler.address.startswith("tcp://127.0.0.1:")
    results = xmlsift.dask.extract_bag(corpus, xmp="properties").compute()
    expected = [xmlsift.extract(path, xmp="properties") for path in corpus]
    assert len(results) == len(corpus)
    assert results == expected
    # The work was spread over both worker processes.
    who = xmlsift.dask.dask.bag.from_sequence(range(40), npartitions=20).map(
        lambda _: __import__("os").getpid()).compute()
    assert len(set(who)) == 2


def test_threads_reach_each_documents_read(client, corpus):
    assert xmlsift.dask.extract_bag(corpus[:40], threads=4).compute() == [xmlsift.extract(p) for p in corpus[:40]]
    with pytest.raises(ValueError):
        xmlsift.dask.extract_bag(corpus, threads=-1)


def test_a_document_that_cannot_be_read_raises_on_compute(client, corpus, tmp_path):
    bag = xmlsift.dask.extract_bag([corpus[0], str(tmp_path / "missing.xml")])
    with pytest.raises(FileNotFoundError):
        bag.compute()


def test_errors_return_gives_one_error_per_failed_document(client, corpus, tmp_path):
    missing = str(tmp_path / "missing.xml")
    results = xmlsift.dask.extract_bag([corpus[0], missing, corpus[1]], errors="return").compute()
    assert results[0] == xmlsift.extract(corpus[0]) and results[2] == xmlsift.extract(corpus[1])
    assert isinstance(results[1], FileNotFoundError) and results[1].filename == missing
    with pytest.raises(ValueError):
        xmlsift.dask.extract_bag(corpus, errors="ignore")
    with pytest.raises(ValueError):
        xmlsift.dask.extract_bag(corpus, repair="yes")


@pytest.mark.parametrize("count, npartitions", [(1, 1), (10, 4), (300, 12), (100000, 100)])
def test_the_default_partitions_are_as_the_docstring_says(count, npartitions):
    paths = [f"doc{n}.xml" for n in range(count)]
    assert xmlsift.dask.extract_bag(paths).npartitions == npartitions


def test_a_worker_that_dies_names_the_documents_it_was_reading(corpus, tmp_path):
    import os
    import signal
    import time
    fifo = str(tmp_path / "stalls.xml")
    os.mkfifo(fifo)
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           dashboard_address=":0", silence_logs=50)
    writer = None
    try:
        with distributed.Client(cluster) as one:
            future = one.compute(xmlsift.dask.extract_bag([corpus[0], fifo, corpus[1]], npartitions=1))
            deadline = time.monotonic() + 30
            while writer is None and time.monotonic() < deadline:
                try:  # opens once the worker has the FIFO open for reading
                    writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:
                    time.sleep(0.01)
            assert writer is not None
            for pid in one.run(os.getpid).values():
                os.kill(pid, signal.SIGKILL)
            with pytest.raises(distributed.KilledWorker) as killed:
                future.result(timeout=60)
    finally:
        if writer is not None:
            os.close(writer)
        cluster.close()
    assert all(name in str(killed.value) for name in (corpus[0], fifo, corpus[1]))


def test_documents_cross_processes_whole_and_in_order(corpus, tmp_path, examples):
    import dataclasses
    import pickle
    # Every field away from its default, so that a field the pickled form forgot would show.
    document = xmlsift.Document(text="Grüße", declared="iso-8859-1", used="windows-1252", charset="unicode",
                                properties=[("dc:format", "doc")], packets=[xmlsift.Packet(3, 9, b"<x/>", False)],
                                warnings=["the document ends inside a comment"], bytes=12, characters=5)
    defaults = xmlsift.Document("", None, "", "")
    assert all(getattr(document, f.name) != getattr(defaults, f.name) for f in dataclasses.fields(xmlsift.Document))
    again = pickle.loads(pickle.dumps(document))
    assert type(again) is xmlsift.Document and again == document
    # A partition with a document that cannot be read, as a worker sends it back.
    missing = str(tmp_path / "missing.xml")
    paths = [str(examples / "xmp.xml"), missing, *corpus[:5]]
    sent = pickle.loads(pickle.dumps(xmlsift.dask._extract_partition(paths, {"xmp": "object"}, "return")))
    assert isinstance(sent, list) and len(sent) == len(paths)
    assert [sent[0], *sent[2:]] == [xmlsift.extract(p, xmp="object") for p in [paths[0], *paths[2:]]]
    assert sent[0].packets
    assert isinstance(sent[1], FileNotFoundError) and sent[1].filename == missing
