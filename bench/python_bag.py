#!/usr/bin/python3
"""xmlsift.dask.extract_bag over many small files beside a serial loop of xmlsift.extract.

    XMLSIFT_TEXT_LIBRARY=build/libxmlsift-text.so PYTHONPATH=python \\
        taskset -c 8-13 bench/python_bag.py LIST [count] [workers] [rounds]

LIST holds one path a line (the first count of them are read; default 20000); workers defaults
to 4, rounds to 3. Each round times, in turn, the serial loop, the bag on dask's threaded
scheduler with that many threads, and the bag on a local cluster of that many worker processes
(one thread each, started once and warmed up beforehand); the serial loop also runs that many
times before the cluster starts. Prints each one's best time and the
serial loop's time as a multiple of it, after checking that every result equals the loop's.
/usr/bin/python3 is the interpreter that has dask and distributed.
"""
import sys
import time

import dask
from dask.distributed import Client, LocalCluster

import xmlsift
import xmlsift.dask


def timed(run):
    begin = time.monotonic()
    result = run()
    return time.monotonic() - begin, result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    with open(sys.argv[1]) as listing:
        paths = [line.rstrip("\n") for line in listing if line.strip()][:count]
    best = {"serial": [], "threads": [], "processes": []}
    for _ in range(rounds):  # also with no cluster beside it: its idle processes are not the loop's cost
        best["serial"].append(timed(lambda: [xmlsift.extract(path) for path in paths])[0])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=50) as cluster:
        expected = [xmlsift.extract(path) for path in paths]
        for _ in range(rounds):
            seconds, serial = timed(lambda: [xmlsift.extract(path) for path in paths])
            best["serial"].append(seconds)
            with dask.config.set(scheduler="threads", num_workers=workers):
                seconds, threaded = timed(lambda: xmlsift.dask.extract_bag(paths).compute())
            best["threads"].append(seconds)
            with Client(cluster) as client:
                client.run(lambda: __import__("xmlsift"))
                xmlsift.dask.extract_bag(paths[:workers * 25]).compute()
                seconds, spread = timed(lambda: xmlsift.dask.extract_bag(paths).compute())
            best["processes"].append(seconds)
            if not serial == threaded == spread == expected:
                sys.exit("the bag's documents differ from the serial loop's")
    serial = min(best["serial"])
    print(f"{len(paths)} documents, {workers} workers, best of {rounds}")
    print(f"serial loop                  {serial:.3f} s")
    print(f"threads ({workers})                  {min(best['threads']):.3f} s  {serial / min(best['threads']):.2f}x")
    print(f"worker processes ({workers})         {min(best['processes']):.3f} s  "
          f"{serial / min(best['processes']):.2f}x")


if __name__ == "__main__":
    main()
