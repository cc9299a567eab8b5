"""xmlsift.dask.extract_bag on a real cluster: a scheduler and two worker processes on the loopback."""
import pytest

import xmlsift
import xmlsift.dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    client = distributed.Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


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


def test_a_document_that_cannot_be_read_raises_on_compute(client, corpus, tmp_path):
    bag = xmlsift.dask.extract_bag([corpus[0], str(tmp_path / "missing.xml")])
    with pytest.raises(FileNotFoundError):
        bag.compute()
