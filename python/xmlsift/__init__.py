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


def _options(repair, xmp, encoding, window, layout="readable"):
    """The options record for these arguments, made once (the library only reads it)."""
    key = (bool(repair), xmp, encoding, window, layout)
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
    if layout not in _native.LAYOUTS:
        raise ValueError(f"layout must be one of {sorted(_native.LAYOUTS)}, not {layout!r}")
    options = _native.Options()
    _native.lib.XsTextOptionsInit(ctypes.byref(options))
    options.layout = _native.LAYOUTS[layout]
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
    return names.encode() if names else None


def _selection(attributes, skip, only, layout):
    """The three lists, or None when none is asked for."""
    lists = (_names(attributes, "attributes"), _names(skip, "skip"), _names(only, "only"))
    if all(item is None for item in lists):
        return None
    if layout == "lines":
        raise ValueError("attributes, skip and only work in the readable layout, not with layout='lines'")
    return lists


# The library names the command line's option; a Python caller has a keyword.
_ATTRIBUTES_HINT = ("--attributes=NAME,... or all", "attributes=[NAME, ...] or attributes='all'")


def _warning(raw):
    return _decode(raw).replace(*_ATTRIBUTES_HINT)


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

    def __init__(self, source, options, selection=None, entities=True):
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
        if selection is not None:
            status = _native.lib.XsTextSetSelection(self.handle, *selection, ctypes.byref(self.result))
            if status != _native.OK:
                self.__exit__()
                _raise(self.result, self.what)
        if not entities:
            status = _native.lib.XsTextSetEntities(self.handle, 0, ctypes.byref(self.result))
            if status != _native.OK:
                self.__exit__()
                _raise(self.result, self.what)

    def run(self, callbacks):
        status = _native.lib.XsTextRun(self.handle, ctypes.byref(callbacks), ctypes.byref(self.result))
        if status not in (_native.OK, _native.STOPPED):
            _raise(self.result, self.what)
        return self.result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _native.quick.XsTextClose(self.handle)
        self.handle = ctypes.c_void_p()


def _decode(raw):
    return raw.decode("utf-8", "replace") if raw is not None else ""


Names = Union[str, List[str], Tuple[str, ...], None]


def extract(source: Union[str, os.PathLike, bytes, int], *, repair: bool = True, xmp: Optional[str] = "properties",
            encoding: Optional[str] = None, window: Optional[int] = None, layout: str = "readable",
            attributes: Names = None, skip: Names = None, only: Names = None, entities: bool = True) -> Document:
    """The text of a document (a path, its bytes, or an open file descriptor).

    repair: read imperfect documents keeping every character (else the
    filter's exact reading); xmp: "properties" (each packet's properties),
    "object" (each packet's bytes) or "none"; encoding: read the document as
    this encoding (any name iconv knows), whatever it declares.

    layout: "readable" (text as a reader sees it: inline markup joins the
    words around it, blocks end lines) or "lines" (a line per end tag and
    line end, as before). attributes: names whose values go into the text
    ("all" for every one); skip: elements whose text goes; only: elements
    whose text alone is kept. Names are local ("p"), prefixed ("w:t") or
    "{namespace}local", as a list or one str separated by commas.
    entities: in repair mode, the entities the document declares in its
    DOCTYPE give their text (False: "&name;" stays as written).

    The library gathers everything in memory and calls back into Python not
    once: the GIL is free for other threads for the whole document.
    """
    options = _options(repair, xmp, encoding, window, layout)
    selection = _selection(attributes, skip, only, layout)
    lib = _native.lib
    result, collection, what = _native.Result(), _native.Collection(), None
    try:
        # One foreign call per document where it can be: each gives the GIL
        # up and takes it back.
        if selection is not None or not entities:
            if not isinstance(source, (str, os.PathLike, bytes, bytearray, memoryview, int)):
                raise TypeError("expected a path, bytes or a file descriptor, not " + type(source).__name__)
            with _Open(source, options, selection, entities) as document:
                what = document.what
                status = lib.XsTextRunCollected(document.handle, collection, result)
        elif isinstance(source, (str, os.PathLike)):
            what = os.fspath(source)
            status = lib.XsTextCollectPath(os.fsencode(what), options, collection, result)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
            status = lib.XsTextCollectMemory(data, len(data), options, collection, result)
        elif isinstance(source, int):
            with _Open(source, options) as document:
                status = lib.XsTextRunCollected(document.handle, collection, result)
        else:
            raise TypeError("expected a path, bytes or a file descriptor, not " + type(source).__name__)
        if status not in (_native.OK, _native.STOPPED):
            _raise(result, what)
        text = ctypes.string_at(collection.text, collection.textLength).decode("utf-8", "replace")
        properties = [(_decode(p.name), _decode(p.value)) for p in collection.properties[:collection.propertyCount]]
        packets = [Packet(p.offset, p.length, ctypes.string_at(p.bytes, p.count) if p.count else b"",
                          bool(p.whole)) for p in collection.packets[:collection.packetCount]]
        warnings = [_warning(w) for w in collection.warnings[:collection.warningCount]]
    finally:
        _native.quick.XsTextCollectionFree(ctypes.byref(collection))
    declared = result.declared.decode("utf-8", "replace")
    return Document(text=text, declared=declared or None, used=result.used.decode(),
                    charset=result.charset.decode(), properties=properties, packets=packets, warnings=warnings,
                    bytes=result.bytes, characters=result.characters)


def iter_text(source: Union[str, os.PathLike, int], *, repair: bool = True, encoding: Optional[str] = None,
              window: Optional[int] = None, layout: str = "readable", attributes: Names = None, skip: Names = None,
              only: Names = None, entities: bool = True) -> Iterator[str]:
    """The text of a document in chunks of up to 64 KiB, in order, with flat memory.

    The document is filtered on a thread of its own, a few chunks ahead of the
    reader; leaving the loop early stops it. layout, attributes, skip, only
    and entities as for extract.
    """
    options = _options(repair, "none", encoding, window, layout)
    document = _Open(source, options, _selection(attributes, skip, only, layout), entities)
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
