"""Shared fixtures: the example documents, a generated corpus and a local cluster."""
import os
import pathlib
import random

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


@pytest.fixture(scope="session")
def examples():
    return EXAMPLES


def make_document(rng, number):
    """One generated document of a few kinds: plain UTF-8, a legacy encoding, XMP, imperfect markup."""
    words = ["Café", "crème", "naïve", "façade", "über", "Ärger", "zoë", "déjà", "vu", "text"]
    body = " ".join(rng.choice(words) for _ in range(rng.randrange(5, 60)))
    kind = number % 4
    if kind == 0:
        return f'<?xml version="1.0" encoding="utf-8"?>\n<doc n="{number}"><p>{body}</p><br/>&amp; end</doc>\n'.encode()
    if kind == 1:
        return (f'<?xml version="1.0" encoding="windows-1252"?>\n<doc><p>{body} \u20ac</p></doc>\n').encode("cp1252")
    if kind == 2:
        packet = (f'<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
                  f'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
                  f'xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="doc {number}"/></rdf:RDF></x:xmpmeta>'
                  f'<?xpacket end="w"?>')
        return f"<doc>{body}{packet}</doc>".encode()
    return f"<doc><p>{body} & more <unclosed\n".encode()


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """A few hundred generated documents on disk, their paths in order."""
    folder = tmp_path_factory.mktemp("corpus")
    rng = random.Random(13)
    paths = []
    for number in range(300):
        path = folder / f"doc{number:03d}.xml"
        path.write_bytes(make_document(rng, number))
        paths.append(str(path))
    return paths


@pytest.fixture(scope="module")
def client():
    """A real cluster for a module's tests: a scheduler and two worker processes on the loopback."""
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    client = distributed.Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()
