"""Many documents on many machines: xmlsift.extract over a dask bag.

    from dask.distributed import Client
    import xmlsift.dask
    client = Client("tcp://scheduler:8786")
    results = xmlsift.dask.extract_bag(paths, xmp="properties").compute()

Every worker needs the xmlsift package and the host library, and the paths
must name the same files on every machine (a shared file system).
"""
import math
from typing import Iterable, List, Optional

import dask
import dask.bag
from dask.core import flatten
from dask.optimization import cull
from dask.utils import ensure_dict

import xmlsift

ERRORS = ("raise", "return")
_NAMED = 8  # documents a task's name lists before it counts the rest


def _extract_partition(paths: List[str], options: dict, errors: str) -> list:
    documents = []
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

    options are those of xmlsift.extract (repair, xmp, encoding, window), checked at once.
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
    unknown = set(options) - {"repair", "xmp", "encoding", "window"}
    if unknown:
        raise TypeError(f"extract_bag() got unexpected keyword arguments {sorted(unknown)}")
    paths = list(paths)
    if npartitions is None:
        npartitions = max(1, min(len(paths), 100, (len(paths) + 99) // 100 * 4))
    size = max(1, math.ceil(len(paths) / npartitions))
    pieces = [paths[start:start + size] for start in range(0, len(paths), size)] or [[]]
    token = dask.base.tokenize(paths, options, errors)
    parts = [dask.delayed(_extract_partition, pure=True)(piece, options, errors,
                                                         dask_key_name=_task_name(piece, n * size, token))
             for n, piece in enumerate(pieces)]
    bag = dask.bag.from_delayed(parts)
    return _DocumentBag(bag.dask, bag.name, bag.npartitions)
