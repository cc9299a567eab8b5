"""The text and XMP properties of XML documents, through the xmlsift filter.

    import xmlsift
    doc = xmlsift.extract("report.xml")
    print(doc.text, doc.used, doc.properties)

A document is a path, its bytes, an open file descriptor or a binary file
object. A document that cannot be read raises an exception (OSError and its
kinds for files, LookupError for an encoding nobody knows); arguments are
checked as Python checks them (TypeError for a wrong kind, ValueError for a
wrong value); malformed content never raises: every byte sequence gives some
text or none, and what was not read as asked is in `warnings`.
"""
import atexit
import codecs
import collections
import ctypes
import io
import operator
import os
import threading
import time
from dataclasses import dataclass, field, fields
from typing import BinaryIO, Iterator, List, Optional, Tuple, Union

from . import _native

__all__ = ["extract", "iter_text", "TextIterator", "Document", "Packet", "Error", "version"]


class Error(Exception):
    """The filter could not read the document, or memory ran out."""


@dataclass
class Packet:
    """An XMP packet as the document holds it (object mode)."""
    offset: int
    length: int
    data: bytes
    whole: bool = True


@dataclass
class Document:
    text: str
    declared: Optional[str]  # the encoding the declaration names, or None
    used: str  # the encoding decoded: "utf-8", "shift_jis", "windows-1251" ...
    charset: str  # the filter's first character set: "unicode" or one of its names
    properties: List[Tuple[str, str]] = field(default_factory=list)
    packets: List[Packet] = field(default_factory=list)
    warnings: List[str] = field(default_factory=list)
    bytes: int = 0
    characters: int = 0

    def __reduce__(self):
        # Its fields in order, for its class to take again: a bag of many small documents comes back
        # from dask's workers in a third less time than with a dict of field names per document.
        return type(self), _fields_of(self)


_fields_of = operator.attrgetter(*(f.name for f in fields(Document)))


def version() -> str:
    return _native.lib.XsTextVersion().decode()


Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, int, BinaryIO]

_DESCRIPTORS = 1 << 31  # a descriptor is a C int: 0 to 2**31 - 1


def _options(repair, xmp, encoding, window, layout="readable"):
    """The options record for these arguments, each checked on every call."""
    if not isinstance(repair, bool):
        raise ValueError(f"repair must be True or False, not {repair!r}")
    if xmp is None:
        xmp = "none"
    if not isinstance(xmp, str) or xmp not in _native.XMP_MODES:
        raise ValueError(f"xmp must be one of {sorted(_native.XMP_MODES)} or None, not {xmp!r}")
    if encoding is not None and not isinstance(encoding, str):
        raise TypeError(f"encoding must be a str or None, not {type(encoding).__name__}")
    if encoding is not None and "\0" in encoding:
        raise ValueError("embedded null byte")
    if window is not None:
        if isinstance(window, bool) or not isinstance(window, int):
            raise TypeError(f"window must be an int (KiB) or None, not {type(window).__name__}")
        if not 1 <= window <= 1 << 20:
            raise ValueError("window must be 1 to 1048576 KiB")
    if not isinstance(layout, str) or layout not in _native.LAYOUTS:
        raise ValueError(f"layout must be one of {sorted(_native.LAYOUTS)}, not {layout!r}")
    name = encoding.encode() if encoding else None
    return _native.Options(0 if repair else 1, window or 0, _native.XMP_MODES[xmp], _native.LAYOUTS[layout], name,
                           None)


_THREADS = 1 << 32  # a count the library takes as an unsigned 32-bit number


def _threads(value):
    """The thread count, checked: 0 or 1 reads serially."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"threads must be an int, not {type(value).__name__}")
    if not 0 <= value < _THREADS:
        raise ValueError(f"threads must be 0 to {_THREADS - 1}, not {value}")
    return value


def _names(value, what):
    """A list of names as the library takes it: a str of names separated by commas, or an iterable of str."""
    if value is None:
        return None
    if isinstance(value, str):
        names = value
    else:
        try:
            items = list(value)
        except TypeError:
            raise TypeError(f"{what} must be a str or an iterable of str, not {type(value).__name__}") from None
        if not all(isinstance(item, str) for item in items):
            raise TypeError(f"{what} must be a str or an iterable of str")
        names = ",".join(items)
    if "\0" in names:
        raise ValueError("embedded null byte")
    return names.encode() if names else None


def _selection(attributes, skip, only, layout):
    """The three lists, or None when none is asked for."""
    lists = (_names(attributes, "attributes"), _names(skip, "skip"), _names(only, "only"))
    if all(item is None for item in lists):
        return None
    if layout == "lines":
        raise ValueError("attributes, skip and only work in the readable layout, not with layout='lines'")
    return lists


def _raise(result, what):
    message = _in_api_words(result.message.decode("utf-8", "replace"))
    status = result.status
    if status in (_native.ERROR_OPEN, _native.ERROR_READ):
        error = result.error or None
        if error:
            raise OSError(error, message, what) if what is not None else OSError(error, message)
        raise OSError(message)
    if status == _native.ERROR_ARGUMENT:
        raise ValueError(message)
    if status == _native.ERROR_ENCODING:
        raise LookupError(message)
    if status == _native.ERROR_MEMORY:
        raise MemoryError(message)
    raise Error(message)


def _in_api_words(message):
    """The library names its options neutrally or as the command line does; here they are this package's arguments."""
    return (message.replace("the encoding option", 'encoding="NAME"')
            .replace("--attributes=NAME,... or all", "attributes=[NAME, ...] or attributes='all'"))


def _descriptor_of(file):
    """The descriptor to read a file object through, or None to read it with its read().

    A descriptor is read only where its bytes are the object's own: a raw file, or a buffered one
    over a raw file, not a decompressing reader (gzip, bz2, lzma, a tar member), whose fileno()
    is the compressed file's. A buffered stream that cannot seek may hold bytes it read ahead: it
    is read with read(). A file that can seek is read from the object's position.
    """
    try:
        fd = file.fileno()
    except (OSError, ValueError, AttributeError):  # io.UnsupportedOperation is both of the first two
        return None, False
    if isinstance(fd, bool) or not isinstance(fd, int) or not 0 <= fd < _DESCRIPTORS:
        return None, False
    seekable = False
    if isinstance(file, (io.RawIOBase, io.BufferedIOBase)):
        if isinstance(file, io.BufferedIOBase) and not isinstance(getattr(file, "raw", None), io.RawIOBase):
            return None, False
        seekable = file.seekable()
        if seekable:
            if file.writable():
                file.flush()
            os.lseek(fd, file.tell(), os.SEEK_SET)
        elif isinstance(file, io.BufferedIOBase):
            return None, False
    return fd, seekable


class _Source:
    """What a document is read from, told apart and checked when it is given."""

    def __init__(self, source):
        self.path = self.data = self.fd = self.file = self.what = None
        self.seekable = False
        if isinstance(source, bool):
            raise TypeError("a bool is not a file descriptor")
        if isinstance(source, int):
            if not 0 <= source < _DESCRIPTORS:
                raise ValueError(f"file descriptor out of range: {source}")
            self.fd = source
        elif isinstance(source, (bytes, bytearray, memoryview)):
            self.data = bytes(source)
        elif isinstance(source, (str, os.PathLike)):
            self.what = os.fspath(source)
            path = os.fsencode(self.what)
            if b"\0" in path:
                raise ValueError("embedded null byte")
            self.path = path
        elif hasattr(source, "read") or hasattr(source, "fileno"):
            if isinstance(source, io.TextIOBase):
                raise TypeError("a file in text mode: open it in binary mode ('rb')")
            self.file = source
            self.fd, self.seekable = _descriptor_of(source)
            if self.fd is None and not hasattr(source, "read"):
                raise TypeError(f"{type(source).__name__} has neither a working fileno() nor read()")
        else:
            raise TypeError("expected a path, bytes, a file descriptor or a binary file object, not "
                            + type(source).__name__)

    def done(self):
        """A file object read through its descriptor is left at its end, as read() leaves it."""
        if self.file is not None and self.seekable:
            self.file.seek(0, io.SEEK_END)


def _in_memory(source, threads):
    """An in-memory file object (io.BytesIO) read with threads is read as its bytes from its position
    (and left at its end, as read() leaves it): its read() alone could be read only serially."""
    if threads > 1 and source.fd is None and type(source.file) is io.BytesIO:
        file, source.file = source.file, None
        source.data = file.getvalue()[file.tell():]
        file.seek(0, io.SEEK_END)
    return source


class _Document:
    """A document opened in the library. Whoever runs it closes it."""

    def __init__(self, source, options, selection=None, entities=True, threads=0):
        self.handle = ctypes.c_void_p()
        self.result = _native.Result()
        self.source = source
        self.failure = None  # what a read() of the file object raised
        self._reader = None
        lib, handle, result = _native.lib, ctypes.byref(self.handle), ctypes.byref(self.result)
        if source.data is not None:
            status = lib.XsTextOpenMemory(handle, source.data, len(source.data), ctypes.byref(options), result)
        elif source.path is not None:
            status = lib.XsTextOpenPath(handle, source.path, ctypes.byref(options), result)
        elif source.fd is not None:
            status = lib.XsTextOpenFd(handle, source.fd, ctypes.byref(options), result)
        else:
            self._reader = _native.ReadProc(self._read)
            status = lib.XsTextOpenReader(handle, self._reader, None, ctypes.byref(options), result)
        self.check(status)
        try:
            if selection is not None:
                self.check(lib.XsTextSetSelection(self.handle, *selection, result))
            if not entities:
                self.check(lib.XsTextSetEntities(self.handle, 0, result))
            if threads > 1:
                self.check(lib.XsTextSetThreads(self.handle, threads, result))
        except BaseException:
            self.close()
            raise

    def _read(self, _, data, size):
        try:
            chunk = self.source.file.read(size)
            if chunk is None:
                raise BlockingIOError("the file object has no bytes now (non-blocking): give a blocking one")
            if not isinstance(chunk, (bytes, bytearray, memoryview)):
                raise TypeError(f"read() gave {type(chunk).__name__}, not bytes")
            chunk = bytes(chunk)
            if len(chunk) > size:
                raise ValueError(f"read({size}) gave {len(chunk)} bytes")
            ctypes.memmove(data, chunk, len(chunk))
            return len(chunk)
        except BaseException as e:  # raised in the caller's thread once the run ends
            if self.failure is None:
                self.failure = e
            return -1

    def check(self, status):
        if self.failure is not None:
            failure, self.failure = self.failure, None
            raise failure
        if status not in (_native.OK, _native.STOPPED):
            _raise(self.result, self.source.what)

    def close(self):
        if self.handle:
            _native.quick.XsTextClose(self.handle)
            self.handle = ctypes.c_void_p()


def _decode(raw):
    return raw.decode("utf-8", "replace") if raw is not None else ""


Names = Union[str, List[str], Tuple[str, ...], None]

# The collected text goes into its str a piece at a time, each piece's bytes
# given back once copied: the text is in memory once over, not twice. A
# decoded piece stays small enough for the heap to reuse its temporary str.
_COPIED_PIECE = 1 << 20
_DECODED_PIECE = 1 << 16


def _collected_text(collection) -> str:
    """The collected text as a str."""
    length = collection.textLength
    if length <= _COPIED_PIECE:
        return _native.decode_utf8(collection.text, length, b"replace")
    characters = ctypes.c_uint64()
    largest = _native.quick.XsTextCollectionShape(ctypes.byref(collection), ctypes.byref(characters))
    target = _native.unicode_new(characters.value, largest)
    try:
        if largest == 0x7F and _native.ascii_offset is not None:
            _fill_ascii(collection, target + _native.ascii_offset)
        else:
            _fill_decoded(collection, target, characters.value, largest)
        text = ctypes.cast(target, ctypes.py_object).value
    finally:
        _native.decref(target)
    return text


def _fill_ascii(collection, characters):
    """ASCII text is its own characters: copied in as it is."""
    recycle, held, length, text = _native.quick.XsTextCollectionRecycleText, ctypes.byref(collection), \
        collection.textLength, collection.text
    copied = 0  # the bytes before it are in the str
    for at in range(0, length, _COPIED_PIECE):
        end = min(at + _COPIED_PIECE, length)
        recycle(held, copied, at, characters + at, end - at)
        ctypes.memmove(characters + at, text + at, end - at)
        copied = at
    recycle(held, copied, length, None, 0)


def _fill_decoded(collection, target, characters, largest):
    recycle, held, length, text = _native.quick.XsTextCollectionRecycleText, ctypes.byref(collection), \
        collection.textLength, collection.text
    decode, copy = _native.decode_utf8, _native.copy_characters
    width, offset = _native.characters_at[largest]
    view = (ctypes.c_ubyte * length).from_address(text)
    at = filled = given = 0
    while at < length:
        end = min(at + _DECODED_PIECE, length)
        while end < length and 0x80 <= view[end] < 0xC0:
            end -= 1  # a piece ends where a character begins
        piece = decode(text + at, end - at, b"replace")
        copy(target, filled, piece, 0, len(piece))
        filled += len(piece)
        if end >> 20 != at >> 20:
            # Once a MiB: the pages decoded from back the str's still to be filled.
            if offset is not None:
                recycle(held, given, end, target + offset + filled * width, (characters - filled) * width)
            else:
                recycle(held, given, end, None, 0)
            given = end
        at = end
    if filled != characters:
        raise ValueError("the collected text is not as long as it was counted")


def extract(source: Source, *, repair: bool = True, xmp: Optional[str] = "properties",
            encoding: Optional[str] = None, window: Optional[int] = None, layout: str = "readable",
            attributes: Names = None, skip: Names = None, only: Names = None, entities: bool = True,
            threads: int = 1) -> Document:
    """The text of a document: a path, its bytes, an open file descriptor or a binary file object.

    repair: read imperfect documents keeping every character (else the
    filter's exact reading); xmp: "properties" (each packet's properties),
    "object" (each packet's bytes) or "none"; encoding: read the document as
    this encoding (any name iconv knows), whatever it declares; window: the
    filter's input window in KiB.

    layout: "readable" (text as a reader sees it: inline markup joins the
    words around it, blocks end lines) or "lines" (a line per end tag and
    line end, as before). attributes: names whose values go into the text
    ("all" for every one); skip: elements whose text goes; only: elements
    whose text alone is kept. Names are local ("p"), prefixed ("w:t") or
    "{namespace}local", as a list or one str separated by commas.
    entities: in repair mode, the entities the document declares in its
    DOCTYPE give their text (False: "&name;" stays as written).
    threads: read the document with this many threads (0 or 1: serially); the
    result is exactly the serial one. A source that cannot be read at will (a
    pipe, a file object read with read() but an io.BytesIO, a compressed
    file) or a document converted from another encoding is read serially,
    with no error.

    A file object is read through its descriptor when fileno() gives the
    object's own bytes (a file, a pipe, a socket; from the object's position,
    and left at its end), else with its read().

    The library gathers everything in memory and calls back into Python not
    once (but for a file object's read()): the GIL is free for other threads
    for the whole document.
    """
    options = _options(repair, xmp, encoding, window, layout)
    selection = _selection(attributes, skip, only, layout)
    if not isinstance(entities, bool):
        raise ValueError(f"entities must be True or False, not {entities!r}")
    threads = _threads(threads)
    plain = selection is None and entities and threads <= 1
    given = _in_memory(_Source(source), threads)
    lib = _native.lib
    result, collection = _native.Result(), _native.Collection()
    try:
        # One foreign call per document where it can be: each gives the GIL
        # up and takes it back.
        if given.path is not None and plain:
            status = lib.XsTextCollectPath(given.path, options, collection, result)
        elif given.data is not None and plain:
            status = lib.XsTextCollectMemory(given.data, len(given.data), options, collection, result)
        else:
            document = _Document(given, options, selection, entities, threads)
            try:
                result = document.result
                document.check(lib.XsTextRunCollected(document.handle, collection, result))
            finally:
                document.close()
            given.done()
            status = result.status
        if status not in (_native.OK, _native.STOPPED):
            _raise(result, given.what)
        text = _collected_text(collection)
        properties = [(_decode(p.name), _decode(p.value)) for p in collection.properties[:collection.propertyCount]]
        packets = [Packet(p.offset, p.length, ctypes.string_at(p.bytes, p.count) if p.count else b"",
                          bool(p.whole)) for p in collection.packets[:collection.packetCount]]
        warnings = [_in_api_words(_decode(w)) for w in collection.warnings[:collection.warningCount]]
    finally:
        _native.quick.XsTextCollectionFree(ctypes.byref(collection))
    declared = result.declared.decode("utf-8", "replace")
    return Document(text=text, declared=declared or None, used=result.used.decode(),
                    charset=result.charset.decode(), properties=properties, packets=packets, warnings=warnings,
                    bytes=result.bytes, characters=result.characters)


# ---- iter_text: a worker thread a few chunks ahead of the reader ----------------------------

_AHEAD = 4  # chunks the worker may hold ready
_CLOSE_WAIT = 0.02  # close() waits this long for the worker (a cancelled wait wakes within 10 ms)
_EXIT_WAIT = 1.0  # at exit, the longest wait for all workers together
_END = object()
_live = set()  # the feeds whose worker has not ended


class _Feed:
    """What an iter_text worker and its reader share, under one lock."""

    def __init__(self, source, options, selection, entities, threads=0):
        self.source, self.options, self.selection, self.entities = source, options, selection, entities
        self.threads = threads
        self.ready = threading.Condition()
        self.chunks = collections.deque()
        self.closed = False  # the reader is gone: the worker stops
        self.document = None  # the open document while it runs: cancelled and closed under the lock
        self.outcome = None  # _END, or the exception that ended the run
        self.thread = threading.Thread(target=self._work, name="xmlsift.iter_text", daemon=True)

    def _work(self):
        outcome = _END
        try:
            self._run()
        except BaseException as e:  # raised in the reader, after the chunks that came before it
            outcome = e
        with self.ready:
            self.outcome = outcome
            self.ready.notify_all()
        _live.discard(self)

    def _run(self):
        document = _Document(self.source, self.options, self.selection, self.entities, self.threads)
        with self.ready:
            if self.closed:
                document.close()
                return
            self.document = document
        failures = []

        def on_text(_, data, length):
            try:
                chunk = ctypes.string_at(data, length)
                with self.ready:
                    while len(self.chunks) >= _AHEAD and not self.closed:
                        self.ready.wait()
                    if self.closed:
                        return 1
                    self.chunks.append(chunk)
                    self.ready.notify_all()
                return 0
            except BaseException as e:  # never "ignored" by ctypes: it ends the run and reaches the reader
                failures.append(e)
                _native.quick.XsTextCancel(document.handle)
                return 1

        callbacks = _native.Callbacks()
        callbacks.text = _native.TextProc(on_text)
        try:
            status = _native.lib.XsTextRun(document.handle, ctypes.byref(callbacks), ctypes.byref(document.result))
        finally:
            with self.ready:
                self.document = None
                document.close()
        if failures:
            raise failures[0]
        document.check(status)
        self.source.done()

    def stop(self):
        """Asks the worker to stop at once: the reader closed, left, or the program ends."""
        with self.ready:
            self.closed = True
            self.chunks.clear()
            if self.document is not None:
                _native.quick.XsTextCancel(self.document.handle)
            self.ready.notify_all()


class TextIterator:
    """The chunks of iter_text. close() (or leaving a with block, or dropping it) stops the worker."""

    def __init__(self, feed):
        self._feed = feed
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self._finished = False

    def __iter__(self) -> "TextIterator":
        return self

    def __next__(self) -> str:
        feed = self._feed
        while not self._finished:
            try:
                with feed.ready:
                    while not feed.chunks and feed.outcome is None:
                        feed.ready.wait()
                    chunk = feed.chunks.popleft() if feed.chunks else None
                    outcome = feed.outcome
                    feed.ready.notify_all()
            except BaseException:  # Ctrl-C while waiting: the worker stops with it
                self.close()
                raise
            if chunk is not None:
                text = self._decoder.decode(chunk)
                if text:
                    return text
                continue
            self._finished = True
            if outcome is not _END:
                raise outcome
            tail = self._decoder.decode(b"", final=True)
            if tail:
                return tail
        raise StopIteration

    def close(self) -> None:
        """Stops the worker, whatever the source does; returns within a few milliseconds."""
        self._finished = True
        feed = self._feed
        feed.stop()
        if feed.thread is not threading.current_thread():
            feed.thread.join(_CLOSE_WAIT)

    def __enter__(self) -> "TextIterator":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()


def iter_text(source: Source, *, repair: bool = True, encoding: Optional[str] = None,
              window: Optional[int] = None, layout: str = "readable", attributes: Names = None, skip: Names = None,
              only: Names = None, entities: bool = True, threads: int = 1) -> TextIterator:
    """The text of a document in chunks of up to 64 KiB, in order, with flat memory.

    The document (as extract takes it) is opened and filtered on a thread of
    its own, a few chunks ahead of the reader; a failure to open or read it
    is raised by the first next() after the text before it. Leaving the loop
    early, close(), or Ctrl-C stops the thread at once, and so does the
    program's end. layout, attributes, skip, only, entities and threads as
    for extract (with threads, the chunks are those of the serial read).
    """
    options = _options(repair, "none", encoding, window, layout)
    if not isinstance(entities, bool):
        raise ValueError(f"entities must be True or False, not {entities!r}")
    threads = _threads(threads)
    feed = _Feed(_in_memory(_Source(source), threads), options, _selection(attributes, skip, only, layout), entities,
                 threads)
    _live.add(feed)
    feed.thread.start()
    return TextIterator(feed)


@atexit.register
def _stop_at_exit():
    # A worker left inside the library when the interpreter ends its threads
    # would be unwound from a callback: each is stopped first.
    feeds = list(_live)
    for feed in feeds:
        feed.stop()
    deadline = time.monotonic() + _EXIT_WAIT
    for feed in feeds:
        feed.thread.join(max(0.0, deadline - time.monotonic()))


def __dir__():
    # The package's names, not the modules and typing helpers its code imports.
    return sorted(__all__)
