"""Many documents on many machines: xmlsift.extract over a dask bag.

    from dask.distributed import Client
    import xmlsift.dask
    client = Client("tcp://scheduler:8786")
    results = xmlsift.dask.extract_bag(paths, xmp="properties").compute()

Every worker needs the xmlsift package and the host library, and the paths
must name the same files on every machine (a shared file system).
"""
from typing import Iterable, Optional

import dask.bag

import xmlsift


def _extract_one(path, options):
    return xmlsift.extract(path, **options)


def extract_bag(paths: Iterable, *, npartitions: Optional[int] = None, **options) -> "dask.bag.Bag":
    """A bag of xmlsift.Document, one per path, in the order of the paths.

    options are those of xmlsift.extract (repair, xmp, encoding, window);
    npartitions: how many pieces the paths are cut into (default: about one
    per 100 paths, at least one per path up to 100). The bag runs on the
    dask scheduler in force: a dask.distributed Client's cluster when one is
    made.
    """
    paths = list(paths)
    if npartitions is None:
        npartitions = max(1, min(len(paths), 100, (len(paths) + 99) // 100 * 4))
    return dask.bag.from_sequence(paths, npartitions=npartitions).map(_extract_one, options)
