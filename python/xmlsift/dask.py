"""Many documents on many machines (xmlsift.extract over a dask bag), and one large document read in
byte ranges on many machines (extract_ranges).

    from dask.distributed import Client
    import xmlsift.dask
    client = Client("tcp://scheduler:8786")
    results = xmlsift.dask.extract_bag(paths, xmp="properties").compute()
    document = xmlsift.dask.extract_ranges("/shared/dump.xml", blocksize="256MiB").compute()

Every worker needs the xmlsift package and the host library, and the paths
must name the same files on every machine (a shared file system).
"""
import functools
import math
import os
import pickle
from typing import Iterable, List, Optional

import dask
import dask.bag
import dask.utils
from dask.core import flatten
from dask.highlevelgraph import HighLevelGraph
from dask.optimization import cull
from dask.utils import ensure_dict

import xmlsift
from xmlsift import _ranges

ERRORS = ("raise", "return")
_NAMED = 8  # documents a task's name lists before it counts the rest


class _Documents(list):
    """A partition's documents: a list that crosses between processes as one pickled blob, which
    dask.distributed gathers in under half the time it takes for a plain list of the same documents."""

    def __reduce__(self):
        return _documents, (pickle.dumps(list(self), pickle.HIGHEST_PROTOCOL),)


def _documents(blob: bytes) -> _Documents:
    return _Documents(pickle.loads(blob))


def _extract_partition(paths: List[str], options: dict, errors: str) -> list:
    documents = _Documents()
    for path in paths:
        try:
            documents.append(xmlsift.extract(path, **options))
        except Exception as e:
            if errors == "raise":
                raise
            documents.append(e)
    return documents


def _task_name(paths: List[str], first: int, token: str) -> str:
    """A partition's task named by its documents, so that a worker's death (KilledWorker) says which."""
    shown = ", ".join(map(str, paths[:_NAMED]))
    more = f" and {len(paths) - _NAMED} more" if len(paths) > _NAMED else ""
    return f"xmlsift.extract(paths[{first}:{first + len(paths)}]: {shown}{more})-{token}"


class _DocumentBag(dask.bag.Bag):
    """The bag extract_bag gives: its tasks are culled, never fused, so that each partition's task
    keeps the name that lists its documents."""

    @staticmethod
    def __dask_optimize__(dsk, keys, **kwargs):
        return cull(ensure_dict(dsk), list(flatten(keys)))[0]


def extract_bag(paths: Iterable, *, npartitions: Optional[int] = None, errors: str = "raise",
                **options) -> "dask.bag.Bag":
    """A bag of xmlsift.Document, one per path, in the order of the paths.

    options are those of xmlsift.extract (repair, xmp, encoding, window, threads: each document
    read with that many threads on its worker), checked at once.
    npartitions: how many pieces the paths are cut into, in order and of equal size but the last
    (default: four per hundred paths or part of a hundred, at most 100 and at most one per path). errors: "raise" (a document that
    cannot be read fails the whole computation with its exception) or "return" (its place in the
    bag holds the exception instead of a Document: OSError and its kinds name the path in
    `filename`). A partition's task is named after its documents (their indexes in paths and the
    first few paths), so that a worker that dies while reading them (KilledWorker) names them.
    The bag runs on the dask scheduler in force: a dask.distributed Client's cluster when one is made.
    """
    if errors not in ERRORS:
        raise ValueError(f"errors must be one of {ERRORS}, not {errors!r}")
    xmlsift._options(options.get("repair", True), options.get("xmp", "properties"), options.get("encoding"),
                     options.get("window"))
    xmlsift._threads(options.get("threads", 1))
    unknown = set(options) - {"repair", "xmp", "encoding", "window", "threads"}
    if unknown:
        raise TypeError(f"extract_bag() got unexpected keyword arguments {sorted(unknown)}")
    paths = list(paths)
    if npartitions is None:
        npartitions = max(1, min(len(paths), 100, (len(paths) + 99) // 100 * 4))
    size = max(1, math.ceil(len(paths) / npartitions))
    pieces = [paths[start:start + size] for start in range(0, len(paths), size)] or [[]]
    token = dask.base.tokenize(paths, options, errors)
    # Each partition's work is one opaque call (a partial), so that neither dask nor the client walks
    # its paths one by one; the bag's own key of a partition only hands on the named task's list.
    name = f"xmlsift.extract_bag-{token}"
    graph = {}
    for n, piece in enumerate(pieces):
        named = _task_name(piece, n * size, token)
        graph[named] = (functools.partial(_extract_partition, piece, options, errors),)
        graph[(name, n)] = (dask.bag.core.reify, named)
    return _DocumentBag(HighLevelGraph.from_collections(name, graph), name, len(pieces))


# ---- one large document in byte ranges ---------------------------------------------------------

def _read_range(path: str, settings: dict, start: int, end: int) -> bytes:
    return _ranges.read_piece(path, settings, start, end)


def _write_range(path: str, settings: dict, start: int, end: int, target: str) -> str:
    return _ranges.write_piece(path, settings, start, end, target)


def _join(pieces: List[bytes], path: str, settings: dict, size: int) -> "xmlsift.Document":
    return _ranges.join(path, settings, size, pieces)


def _join_files(pieces: List[str], path: str, settings: dict, size: int, target: str) -> "xmlsift.Document":
    return _ranges.join_files(path, settings, size, pieces, target)


def _serial(path: str, settings: dict) -> "xmlsift.Document":
    return xmlsift.extract(path, **settings)


def _serial_to_file(path: str, settings: dict, target: str) -> "xmlsift.Document":
    return _ranges.join_files(path, settings, -1, [], target)


def _only(results: list) -> "xmlsift.Document":
    return results[0]


class Ranges(dask.base.DaskMethodsMixin):
    """What extract_ranges gives: a dask collection of one document's ranges whose result is the
    joined Document. compute() (or dask.compute) reads the ranges on the cluster and joins their
    pieces where it is called; client.compute(ranges) joins them in one final task on a worker and
    gives a future of the Document."""

    def __init__(self, graph: dict, keys: list, finish, arguments: tuple):
        self._graph, self._keys, self._finish, self._arguments = graph, keys, finish, arguments

    def __dask_graph__(self):
        return self._graph

    def __dask_keys__(self):
        return list(self._keys)

    def __dask_tokenize__(self):
        return (type(self).__name__, tuple(self._keys))

    __dask_scheduler__ = staticmethod(dask.threaded.get)

    @staticmethod
    def __dask_optimize__(dsk, keys, **kwargs):
        return cull(ensure_dict(dsk), list(flatten(keys)))[0]

    def __dask_postcompute__(self):
        return self._finish, self._arguments

    def __dask_postpersist__(self):
        return self._rebuild, ()

    def _rebuild(self, dsk, *, rename=None):
        keys = [rename.get(key, key) for key in self._keys] if rename else self._keys
        return Ranges(dsk, keys, self._finish, self._arguments)

    def __repr__(self):
        return f"Ranges({len(self._keys)} tasks)"


def extract_ranges(path, blocksize="256MiB", *, prefix=None, **options) -> Ranges:
    """One large document read in byte ranges on the cluster: a dask collection (Ranges) whose
    compute() gives its xmlsift.Document exactly as xmlsift.extract(path, **options) gives it
    (text, properties, packets, warnings).

    The document must be a file that every worker and the client reach by this path (a shared file
    system): the client reads its size, and the ranges are planned then. blocksize (bytes, or a
    string such as "64MiB") is each range's length. Each range is read on a worker on its own, from
    an assumed clean state, into a piece (bytes: what its reading gave, in the library's form); the join
    opens the document again and runs it over the pieces in order, reading again any range whose
    reading never agreed with the one before it. compute() joins where it is called (the client);
    client.compute(ranges) joins in one final task on a worker; with no dask.distributed client, the
    ranges are read on dask's threads in this process. A worker that dies is replaced and
    its ranges read again by dask (distributed.scheduler.allowed-failures), with the same result.
    options are those of xmlsift.extract (repair, xmp, encoding, window, layout, attributes, skip,
    only, entities), checked at once.

    Memory: each range's task holds its piece (in this version from a seventh of its range's bytes
    for running text to about their size for dense markup). A piece refers to the document's bytes:
    the join refuses pieces read from a file of another modification time (rewritten while it was
    read), raising the library's error.
    Without prefix, the join holds all the pieces and the text at once, then the Document's str.
    With prefix (a path and the start of a file name, in the shared file system), each range's task
    writes its piece to "PREFIX.NNNNNN.piece" and gives back only that name; the join maps the piece
    files into memory (their pages read as it reaches them), writes the text to "PREFIX.txt"
    (UTF-8), removes the piece files, and gives a Document whose text is "" (the rest as without
    prefix): it holds no text (the host library's join itself holds, in this version, about the
    pieces' size, as they take on disk).

    A file that cannot be read by range (a pipe, a compressed file) is read serially in one task on a
    worker, and a document whose size changed since the ranges were planned is read serially by the
    join.
    """
    settings = _ranges.check(options)
    what = xmlsift._Source(path)
    if what.path is None:
        raise TypeError(f"extract_ranges reads a path, not {type(path).__name__}")
    path = what.what
    blocksize = dask.utils.parse_bytes(blocksize) if isinstance(blocksize, str) else blocksize
    if isinstance(blocksize, bool) or not isinstance(blocksize, int):
        raise TypeError(f"blocksize must be an int or a str such as '256MiB', not {type(blocksize).__name__}")
    if blocksize < 1:
        raise ValueError(f"blocksize must be at least 1 byte, not {blocksize}")
    if prefix is not None:
        prefix = os.fspath(prefix)
        if not isinstance(prefix, str):
            raise TypeError("prefix must be a str path")
    status = os.stat(path)
    size = status.st_size
    token = dask.base.tokenize(path, size, status.st_mtime_ns, blocksize, prefix, settings)
    name = os.path.basename(path)
    if not _ranges.readable_at_will(path, settings):
        key = f"xmlsift.extract({name})-{token}"
        task = (_serial, path, settings) if prefix is None else (_serial_to_file, path, settings, f"{prefix}.txt")
        return Ranges({key: task}, [key], _only, ())
    graph, keys = {}, []
    for n, (start, end) in enumerate(_ranges.ranges_of(size, blocksize)):
        key = f"xmlsift.read({name}[{start}:{end}])-{token}"
        graph[key] = ((_read_range, path, settings, start, end) if prefix is None
                      else (_write_range, path, settings, start, end, f"{prefix}.{n:06d}.piece"))
        keys.append(key)
    if prefix is None:
        return Ranges(graph, keys, _join, (path, settings, size))
    return Ranges(graph, keys, _join_files, (path, settings, size, f"{prefix}.txt"))
