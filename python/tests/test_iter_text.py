"""iter_text's worker: stopped by close, by leaving the loop, by Ctrl-C and by the program's end, whatever
the source does; its failures reach the reader."""
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import xmlsift


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.xml"
    path.write_text("<doc>" + "<p>line of text, Grüße</p>\n" * 300000 + "</doc>", encoding="utf-8")
    return path


def workers():
    return [t for t in threading.enumerate() if t.name == "xmlsift.iter_text"]


def wait_for_no_worker(seconds=5.0):
    deadline = time.monotonic() + seconds
    while workers() and time.monotonic() < deadline:
        time.sleep(0.005)
    return not workers()


class StalledFifo:
    """A FIFO whose writer gives `data` and then stalls with its end open until released."""

    def __init__(self, folder, data):
        self.path = folder / "fifo"
        os.mkfifo(self.path)
        self.release = threading.Event()

        def write():
            fd = os.open(self.path, os.O_WRONLY)
            try:
                os.write(fd, data)
                self.release.wait(30)
            finally:
                os.close(fd)

        self.writer = threading.Thread(target=write, daemon=True)
        self.writer.start()

    def close(self):
        self.release.set()
        self.writer.join(5)


@pytest.fixture
def stalled(tmp_path):
    fifo = StalledFifo(tmp_path, b"<doc>" + b"<p>stalled text</p>\n" * 10000)
    yield fifo
    fifo.close()


EXIT_CASES = {
    "main thread": "it = xmlsift.iter_text(sys.argv[1]); next(it)",
    "daemon thread": ("import threading, time\n"
                      "got = threading.Event()\n"
                      "def read():\n"
                      "    it = xmlsift.iter_text(sys.argv[1]); next(it); got.set(); time.sleep(30)\n"
                      "threading.Thread(target=read, daemon=True).start(); got.wait(10)"),
    "abandoned in a daemon thread": ("import threading\n"
                                     "def read():\n"
                                     "    for chunk in xmlsift.iter_text(sys.argv[1]): break\n"
                                     "    next(xmlsift.iter_text(sys.argv[1]))\n"
                                     "t = threading.Thread(target=read, daemon=True); t.start(); t.join(10)"),
}


@pytest.mark.parametrize("case", sorted(EXIT_CASES))
def test_the_program_ends_normally_with_live_iterators(big, case):
    code = "import sys, xmlsift\n" + EXIT_CASES[case]
    runs = [subprocess.Popen([sys.executable, "-c", code, str(big)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(5)]
    for run in runs:
        out, err = run.communicate(timeout=60)
        assert (run.returncode, err.decode()) == (0, "")


def test_close_and_leaving_the_loop_stop_the_worker(big):
    it = xmlsift.iter_text(big)
    assert next(it)
    it.close()
    assert wait_for_no_worker()
    with pytest.raises(StopIteration):
        next(it)
    with xmlsift.iter_text(big) as chunks:
        next(chunks)
    assert wait_for_no_worker()
    for n, _ in enumerate(xmlsift.iter_text(big)):
        if n == 2:
            break
    assert wait_for_no_worker()


def test_close_returns_while_a_fifos_writer_stalls(stalled):
    it = xmlsift.iter_text(stalled.path)
    assert "stalled text" in next(it)
    time.sleep(0.05)  # the worker now waits for bytes that do not come
    closer = threading.Thread(target=it.close)
    closer.start()
    closer.join(5)
    assert not closer.is_alive()
    assert wait_for_no_worker()


def test_closed_before_the_fifo_opens(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    it = xmlsift.iter_text(tmp_path / "fifo")  # the worker waits in the open for a writer
    it.close()
    fd = os.open(tmp_path / "fifo", os.O_WRONLY)  # its open now ends; nothing more is read
    os.write(fd, b"<a>text</a>")
    os.close(fd)
    assert wait_for_no_worker()


def test_one_ctrl_c_stops_the_reader_and_the_worker(tmp_path):
    fifo = StalledFifo(tmp_path, b"<doc>" + b"<p>stalled text</p>\n" * 10000)
    code = ("import sys, threading, time, xmlsift\n"
            "it = xmlsift.iter_text(sys.argv[1])\n"
            "try:\n"
            "    for n, chunk in enumerate(it):\n"
            "        if n == 0: print('reading', flush=True)\n"
            "except KeyboardInterrupt:\n"
            "    deadline = time.monotonic() + 5\n"
            "    while any(t.name == 'xmlsift.iter_text' for t in threading.enumerate()) and time.monotonic() < deadline:\n"
            "        time.sleep(0.005)\n"
            "    print('worker', any(t.name == 'xmlsift.iter_text' for t in threading.enumerate()), flush=True)\n")
    try:
        child = subprocess.Popen([sys.executable, "-c", code, str(fifo.path)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "reading\n"
        time.sleep(0.3)  # the reader has taken every chunk and waits for the next
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        fifo.close()
    assert (out, err, child.returncode) == ("worker False\n", "", 0)


def test_a_failure_in_the_worker_reaches_the_reader(big, monkeypatch):
    expected = xmlsift.extract(big).text
    real = ctypes.string_at
    calls = []

    def failing(address, size=-1):
        calls.append(size)
        if len(calls) == 3:
            raise MemoryError("no room for a chunk")
        return real(address, size)

    monkeypatch.setattr(ctypes, "string_at", failing)
    got = []
    with pytest.raises(MemoryError, match="no room for a chunk"):
        for chunk in xmlsift.iter_text(big):
            got.append(chunk)
    monkeypatch.undo()
    # What came before the failure came whole and in order; nothing after it.
    assert 0 < len("".join(got)) < len(expected) and expected.startswith("".join(got))
    assert wait_for_no_worker()


def test_a_failure_to_open_or_read_is_raised_by_next(tmp_path):
    it = xmlsift.iter_text(tmp_path / "missing.xml")
    with pytest.raises(FileNotFoundError):
        next(it)

    class Broken:
        def __init__(self):
            self.calls = 0

        def read(self, size):
            self.calls += 1
            if self.calls > 3:
                raise OSError("the device went away")
            return b"<a>" + b"x" * (size - 3)

    with pytest.raises(OSError, match="the device went away"):
        for _ in xmlsift.iter_text(Broken()):
            pass
