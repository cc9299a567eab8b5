"""The text and XMP properties of XML documents, through the xmlsift filter.

    import xmlsift
    doc = xmlsift.extract("report.xml")
    print(doc.text, doc.used, doc.properties)

A document that cannot be read raises an exception (OSError and its kinds for
files, ValueError for bad arguments, LookupError for an encoding nobody
knows); malformed content never does: every byte sequence gives some text or
none, and what was not read as asked is in `warnings`.
"""
import codecs
import ctypes
import itertools
import os
import queue
import threading
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple, Union

from . import _native

__all__ = ["extract", "iter_text", "Document", "Packet", "Error", "version"]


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


def version() -> str:
    return _native.lib.XsTextVersion().decode()


_option_cache = {}


def _options(repair, xmp, encoding, window):
    """The options record for these arguments, made once (the library only reads it)."""
    key = (bool(repair), xmp, encoding, window)
    try:
        return _option_cache[key]
    except (KeyError, TypeError):
        pass
    if xmp is None:
        xmp = "none"
    if xmp not in _native.XMP_MODES:
        raise ValueError(f"xmp must be one of {sorted(_native.XMP_MODES)}, not {xmp!r}")
    if encoding is not None and not isinstance(encoding, str):
        raise TypeError("encoding must be a str or None")
    options = _native.Options()
    _native.lib.XsTextOptionsInit(ctypes.byref(options))
    options.exact = 0 if repair else 1
    options.xmp = _native.XMP_MODES[xmp]
    if window is not None:
        if not isinstance(window, int) or not 1 <= window <= 1 << 20:
            raise ValueError("window must be 1 to 1048576 KiB")
        options.windowKib = window
    if encoding:
        options.encoding = encoding.encode()
    if len(_option_cache) < 64:
        _option_cache[key] = options
    return options


def _raise(result, what):
    message = result.message.decode("utf-8", "replace")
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


class _Open:
    """A document opened from a path, bytes, or a file descriptor; closed on exit."""

    def __init__(self, source, options):
        self.handle = ctypes.c_void_p()
        self.result = _native.Result()
        self.keep = source  # the buffer stays alive while the library reads it
        self.what = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            self.keep = data
            status = _native.lib.XsTextOpenMemory(ctypes.byref(self.handle), data, len(data), ctypes.byref(options),
                                                  ctypes.byref(self.result))
        elif isinstance(source, int):
            status = _native.lib.XsTextOpenFd(ctypes.byref(self.handle), source, ctypes.byref(options),
                                              ctypes.byref(self.result))
        elif isinstance(source, (str, os.PathLike)):
            self.what = os.fspath(source)
            status = _native.lib.XsTextOpenPath(ctypes.byref(self.handle), os.fsencode(self.what),
                                                ctypes.byref(options), ctypes.byref(self.result))
        else:
            raise TypeError("expected a path, bytes or a file descriptor, not " + type(source).__name__)
        if status != _native.OK:
            _raise(self.result, self.what)

    def run(self, callbacks):
        status = _native.lib.XsTextRun(self.handle, ctypes.byref(callbacks), ctypes.byref(self.result))
        if status not in (_native.OK, _native.STOPPED):
            _raise(self.result, self.what)
        return self.result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _native.lib.XsTextClose(self.handle)
        self.handle = ctypes.c_void_p()


class _Collected:
    """What the callbacks of one extract call gather."""
    __slots__ = ("chunks", "properties", "packets", "warnings", "pieces", "declared")

    def __init__(self):
        self.chunks, self.properties, self.packets, self.warnings, self.pieces = [], [], [], [], []
        self.declared = None


# The callbacks are made once; each call finds its own _Collected by the
# token it passes as the callbacks' user value.
_collecting = {}
_tokens = itertools.count(1)


@_native.StartProc
def _on_start(user, start):
    declared = start.contents.declared
    _collecting[user].declared = declared.decode("utf-8", "replace") if declared else None
    return 0


@_native.TextProc
def _on_text(user, data, length):
    _collecting[user].chunks.append(ctypes.string_at(data, length))
    return 0


@_native.PropertyProc
def _on_property(user, name, value):
    _collecting[user].properties.append((name.decode("utf-8", "replace"), value.decode("utf-8", "replace")))
    return 0


@_native.PacketProc
def _on_packet(user, packet):
    p, seen = packet.contents, _collecting[user]
    if p.count:
        seen.pieces.append(ctypes.string_at(p.bytes, p.count))
    if p.end != _native.PACKET_MORE:
        seen.packets.append(Packet(p.offset, p.length, b"".join(seen.pieces), p.end == _native.PACKET_WHOLE))
        seen.pieces.clear()
    return 0


@_native.WarningProc
def _on_warning(user, message):
    _collecting[user].warnings.append(message.decode("utf-8", "replace"))
    return 0


_template = _native.Callbacks(None, _on_start, _on_text, _native.LineEndProc(), _on_property, _on_packet,
                              _on_warning, _native.TraceProc(), _native.ProgressProc())


def extract(source: Union[str, os.PathLike, bytes, int], *, repair: bool = True, xmp: Optional[str] = "properties",
            encoding: Optional[str] = None, window: Optional[int] = None) -> Document:
    """The text of a document (a path, its bytes, or an open file descriptor).

    repair: read imperfect documents keeping every character (else the
    filter's exact reading); xmp: "properties" (each packet's properties),
    "object" (each packet's bytes) or "none"; encoding: read the document as
    this encoding (any name iconv knows), whatever it declares.
    """
    options = _options(repair, xmp, encoding, window)
    token = next(_tokens)
    seen = _collecting[token] = _Collected()
    callbacks = _native.Callbacks.from_buffer_copy(_template)
    callbacks.user = token
    result = _native.Result()
    what = None
    try:
        if isinstance(source, (str, os.PathLike)):
            what = os.fspath(source)
            status = _native.lib.XsTextExtractPath(os.fsencode(what), options, callbacks, result)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            status = _native.lib.XsTextExtractMemory(data, len(data), options, callbacks, result)
        elif isinstance(source, int):
            with _Open(source, options) as document:
                status = document.run(callbacks).status
                result = document.result
        else:
            raise TypeError("expected a path, bytes or a file descriptor, not " + type(source).__name__)
    finally:
        del _collecting[token]
    if status not in (_native.OK, _native.STOPPED):
        _raise(result, what)
    return Document(text=b"".join(seen.chunks).decode("utf-8", "replace"), declared=seen.declared,
                    used=result.used.decode(), charset=result.charset.decode(),
                    properties=seen.properties, packets=seen.packets, warnings=seen.warnings,
                    bytes=result.bytes, characters=result.characters)


def iter_text(source: Union[str, os.PathLike, int], *, repair: bool = True, encoding: Optional[str] = None,
              window: Optional[int] = None) -> Iterator[str]:
    """The text of a document in chunks of up to 64 KiB, in order, with flat memory.

    The document is filtered on a thread of its own, a few chunks ahead of the
    reader; leaving the loop early stops it.
    """
    options = _options(repair, "none", encoding, window)
    document = _Open(source, options)
    ahead: "queue.Queue" = queue.Queue(maxsize=4)
    stop = threading.Event()
    done = object()

    def put(item):
        while not stop.is_set():
            try:
                ahead.put(item, timeout=0.1)
                return True
            except queue.Full:
                continue
        return False

    def on_text(_, data, length):
        return 0 if put(ctypes.string_at(data, length)) else 1

    callbacks = _native.Callbacks()
    callbacks.text = _native.TextProc(on_text)

    def work():
        try:
            document.run(callbacks)
            put(done)
        except BaseException as e:  # handed to the reader
            put(e)

    worker = threading.Thread(target=work, name="xmlsift.iter_text", daemon=True)
    worker.start()
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    try:
        while True:
            item = ahead.get()
            if item is done:
                tail = decoder.decode(b"", final=True)
                if tail:
                    yield tail
                return
            if isinstance(item, BaseException):
                raise item
            text = decoder.decode(item)
            if text:
                yield text
    finally:
        stop.set()
        worker.join()
        document.__exit__()
