"""xmlsift.dask.extract_ranges on a real cluster (a scheduler and two worker processes on the loopback):
the ranges' pieces, read in other processes and joined, give exactly the serial Document."""
import gzip
import os
import signal

import pytest

import xmlsift

import hard_documents

distributed = pytest.importorskip("distributed")
import xmlsift.dask  # noqa: E402 (after the check that dask.distributed is there)

OPTIONS = [{"xmp": "object"}, {"xmp": "none", "repair": False}, {"layout": "lines"},
           {"attributes": "all", "skip": "note", "only": "body"}, {"entities": False}]


@pytest.fixture(scope="module")
def hard(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hard")
    paths = {}
    for name, data in hard_documents.all_documents():
        paths[name] = str(folder / f"{name}.xml")
        with open(paths[name], "wb") as f:
            f.write(data)
    return paths


def test_a_cut_at_every_byte_gives_the_serial_document(client, hard):
    assert os.getpid() not in client.run(os.getpid).values()
    # A range per byte for one document of each kind, longer ones for all: in one computation each.
    for blocksizes, names in (((1,), [name for name in hard if name.endswith("-1")]),
                              ((7, "1KiB"), list(hard))):
        cases = [(name, blocksize) for name in names for blocksize in blocksizes]
        documents = xmlsift.dask.dask.compute(*[xmlsift.dask.extract_ranges(hard[name], blocksize)
                                                for name, blocksize in cases])
        for (name, blocksize), document in zip(cases, documents):
            assert document == xmlsift.extract(hard[name]), f"{name}, blocksize {blocksize}"


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(o))
def test_every_option_gives_the_serial_document(client, hard, options):
    paths = list(hard.values())
    documents = xmlsift.dask.dask.compute(*[xmlsift.dask.extract_ranges(path, 29, **options) for path in paths])
    assert list(documents) == [xmlsift.extract(path, **options) for path in paths]


def test_with_a_prefix_the_text_is_written_and_the_pieces_removed(client, hard, tmp_path):
    # What a worker killed while writing a piece leaves goes too.
    (tmp_path / "document-1.000003.piece.12345.partial").write_bytes(b"cut short")
    for name, path in hard.items():
        serial = xmlsift.extract(path, xmp="object")
        prefix = str(tmp_path / name)
        document = xmlsift.dask.extract_ranges(path, 11, prefix=prefix, xmp="object").compute()
        with open(prefix + ".txt", encoding="utf-8") as f:
            assert f.read() == serial.text
        serial.text = ""
        assert document == serial
    assert sorted(os.listdir(tmp_path)) == sorted(f"{name}.txt" for name in hard)


def test_what_cannot_be_read_by_range_is_read_serially(client, hard, tmp_path):
    packed = str(tmp_path / "packed.xml")
    with open(hard["document-1"], "rb") as f, open(packed, "wb") as out:
        out.write(gzip.compress(f.read()))
    assert xmlsift.dask.extract_ranges(packed, 16).compute() == xmlsift.extract(hard["document-1"])
    xmlsift.dask.extract_ranges(packed, 16, prefix=str(tmp_path / "packed")).compute()
    with open(tmp_path / "packed.txt", encoding="utf-8") as f:
        assert f.read() == xmlsift.extract(hard["document-1"]).text
    # A document that grew since its ranges were planned: what it holds when it is read.
    grown = str(tmp_path / "grown.xml")
    with open(hard["document-2"], "rb") as f, open(grown, "wb") as out:
        out.write(f.read())
    planned = xmlsift.dask.extract_ranges(grown, 100)
    with open(grown, "ab") as out:
        out.write("<p>and more text é</p>".encode())
    assert planned.compute() == xmlsift.extract(grown)


def test_wrong_arguments_are_refused_at_once(hard, tmp_path):
    path = hard["document-1"]
    for blocksize, error in ((0, ValueError), (-5, ValueError), (1.5, TypeError), ("lots", ValueError)):
        with pytest.raises(error):
            xmlsift.dask.extract_ranges(path, blocksize)
    with pytest.raises(TypeError):
        xmlsift.dask.extract_ranges(b"<doc/>")
    with pytest.raises(TypeError):
        xmlsift.dask.extract_ranges(path, threads=4)
    with pytest.raises(ValueError):
        xmlsift.dask.extract_ranges(path, xmp="all")
    with pytest.raises(FileNotFoundError):
        xmlsift.dask.extract_ranges(str(tmp_path / "missing.xml"))


def _kill_on_first_read(marker, start):
    """Installed on each worker: the first read of the range at `start`, on any worker, kills that worker."""
    from xmlsift import _ranges
    read, write = _ranges.read_piece, _ranges.write_piece

    def dies_once(piece):
        def call(path, settings, begin, *rest):
            if begin == start:
                try:
                    os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
                except FileExistsError:
                    pass
                else:
                    os.kill(os.getpid(), signal.SIGKILL)
            return piece(path, settings, begin, *rest)
        return call

    _ranges.read_piece, _ranges.write_piece = dies_once(read), dies_once(write)


@pytest.mark.parametrize("files", [False, True], ids=["pieces", "files"])
def test_a_worker_killed_during_the_job_is_replaced_and_the_result_is_the_serial_one(client, hard, tmp_path,
                                                                                    files):
    path = hard["document-1"]
    serial = xmlsift.extract(path)
    before = set(client.run(os.getpid).values())
    marker = str(tmp_path / "killed")
    client.run(_kill_on_first_read, marker, 70)
    prefix = str(tmp_path / "out") if files else None
    document = client.compute(xmlsift.dask.extract_ranges(path, 10, prefix=prefix)).result(timeout=60)
    assert os.path.exists(marker)  # a worker died
    client.wait_for_workers(2, timeout=30)
    assert set(client.run(os.getpid).values()) != before
    if files:
        with open(prefix + ".txt", encoding="utf-8") as f:
            assert f.read() == serial.text
        serial.text = ""
    assert document == serial
