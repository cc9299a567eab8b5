"""One document read in byte ranges, each on its own (in another process or on another machine), and
the ranges' pieces joined into exactly the text of one serial read.

A piece is the library's self-contained byte string for one range; the join runs the document over
the pieces of consecutive ranges from its start to its end, re-reading where they never agreed.
"""
import ctypes
import glob
import mmap
import os
import stat
from typing import List, Optional, Sequence

import xmlsift
from xmlsift import _native

# The arguments of xmlsift.extract that change what a document reads as: given to every task.
SETTINGS = ("repair", "xmp", "encoding", "window", "layout", "attributes", "skip", "only", "entities")
DEFAULTS = {"repair": True, "xmp": "properties", "encoding": None, "window": None, "layout": "readable",
            "attributes": None, "skip": None, "only": None, "entities": True}


def check(settings: dict) -> dict:
    """The settings with their defaults, checked as xmlsift.extract checks them."""
    unknown = set(settings) - set(SETTINGS)
    if unknown:
        raise TypeError(f"unexpected keyword arguments {sorted(unknown)}")
    full = {**DEFAULTS, **settings}
    open_arguments(full)
    return full


def open_arguments(settings):
    options = xmlsift._options(settings["repair"], settings["xmp"], settings["encoding"], settings["window"],
                               settings["layout"])
    selection = xmlsift._selection(settings["attributes"], settings["skip"], settings["only"], settings["layout"])
    if not isinstance(settings["entities"], bool):
        raise ValueError(f"entities must be True or False, not {settings['entities']!r}")
    return options, selection, settings["entities"]


def open_document(path, settings) -> "xmlsift._Document":
    options, selection, entities = open_arguments(settings)
    return xmlsift._Document(xmlsift._Source(path), options, selection, entities)


def ranges_of(size: int, blocksize: int) -> List[tuple]:
    """Consecutive ranges [start, end) of blocksize bytes (the last shorter) covering size bytes."""
    return [(start, min(start + blocksize, size)) for start in range(0, size, blocksize)] or [(0, 0)]


def readable_at_will(path, settings) -> bool:
    """Whether the document's bytes can be read by range: a regular file, not compressed."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        return False
    document = open_document(path, settings)
    try:
        return _native.quick.XsTextCompression(document.handle) is None
    finally:
        document.close()


def _piece(document, start, end):
    """The library's piece of [start, end): (address, size), to be freed with XsTextPieceFree."""
    piece, size = ctypes.c_void_p(), ctypes.c_size_t()
    document.check(_native.lib.XsTextReadPiece(document.handle, start, end, ctypes.byref(piece),
                                               ctypes.byref(size), ctypes.byref(document.result)))
    return piece.value, size.value


def read_piece(path, settings, start, end) -> bytes:
    """The piece of [start, end) of the document at path."""
    document = open_document(path, settings)
    try:
        address, size = _piece(document, start, end)
        try:
            return ctypes.string_at(address, size) if size else b""
        finally:
            _native.quick.XsTextPieceFree(address)
    finally:
        document.close()


def write_piece(path, settings, start, end, target) -> str:
    """The piece of [start, end) written to the file target (whole or not at all); target is returned."""
    document = open_document(path, settings)
    try:
        address, size = _piece(document, start, end)
        try:
            partial = f"{target}.{os.getpid()}.partial"
            try:
                with open(partial, "wb") as f:
                    if size:
                        f.write((ctypes.c_char * size).from_address(address))
                os.replace(partial, target)  # a retried task finds a whole piece or none
            except BaseException:
                _remove(partial)
                raise
            return target
        finally:
            _native.quick.XsTextPieceFree(address)
    finally:
        document.close()


class _Sink:
    """What a run of the document calls back into: the text goes to `write`, the rest is gathered."""

    def __init__(self, write):
        self.write = write
        self.properties, self.packets, self.warnings = [], [], []
        self.failure = None  # what a callback raised: it stopped the run and is raised after it
        self.callbacks = _native.Callbacks()
        self.callbacks.text = _native.TextProc(self._guard(self._text))
        self.callbacks.property = _native.PropertyProc(self._guard(self._property))
        self.callbacks.packet = _native.PacketProc(self._guard(self._packet))
        self.callbacks.warning = _native.WarningProc(self._guard(self._warning))

    def _guard(self, work):
        def call(_, *arguments):
            try:
                work(*arguments)
                return 0
            except BaseException as e:  # never "ignored" by ctypes: it ends the run
                if self.failure is None:
                    self.failure = e
                return 1
        return call

    def _text(self, data, length):
        if length:
            self.write((ctypes.c_char * length).from_address(data))

    def _property(self, name, value):
        self.properties.append((xmlsift._decode(name), xmlsift._decode(value)))

    def _packet(self, packet):
        packet = packet.contents
        if packet.at == 0:
            self.packets.append([packet.offset, packet.length, bytearray(), True])
        if packet.count:
            self.packets[-1][2] += ctypes.string_at(packet.bytes, packet.count)
        if packet.end != 0:
            self.packets[-1][3] = packet.end == 1

    def _warning(self, message):
        self.warnings.append(xmlsift._in_api_words(xmlsift._decode(message)))

    def document(self, text, result) -> "xmlsift.Document":
        packets = [xmlsift.Packet(offset, length, bytes(data), whole) for offset, length, data, whole in self.packets]
        declared = result.declared.decode("utf-8", "replace")
        return xmlsift.Document(text=text, declared=declared or None, used=result.used.decode(),
                                charset=result.charset.decode(), properties=self.properties, packets=packets,
                                warnings=self.warnings, bytes=result.bytes, characters=result.characters)


def _mapped(paths):
    """Each piece file mapped into memory (pages read as the join reaches them, not all at once)."""
    maps = []
    try:
        for path in paths:
            with open(path, "rb") as f:
                empty = os.fstat(f.fileno()).st_size == 0  # a mapping cannot be empty
                maps.append(b"" if empty else mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_COPY))
    except BaseException:
        _unmap(maps)
        raise
    return maps


def _unmap(maps):
    for m in maps:
        if isinstance(m, mmap.mmap):
            m.close()


def _run(document, sink, pieces: Optional[Sequence]):
    """Runs the document into the sink: joining the pieces (bytes or mapped files), or serially (None)."""
    lib, result = _native.lib, ctypes.byref(document.result)
    if pieces is None:
        status = lib.XsTextRun(document.handle, ctypes.byref(sink.callbacks), result)
    else:
        # A mapping's view must go before the mapping can close; a bytes object lends its own buffer.
        views = [(ctypes.c_char * len(piece)).from_buffer(piece) for piece in pieces
                 if isinstance(piece, mmap.mmap)]
        mapped = iter(views)
        addresses = (ctypes.c_void_p * max(1, len(pieces)))(
            *[ctypes.addressof(next(mapped)) if isinstance(piece, mmap.mmap)
              else ctypes.cast(ctypes.c_char_p(piece), ctypes.c_void_p).value for piece in pieces])
        sizes = (ctypes.c_size_t * max(1, len(pieces)))(*[len(piece) for piece in pieces])
        try:
            status = lib.XsTextRunPieces(document.handle, addresses, sizes, len(pieces),
                                         ctypes.byref(sink.callbacks), result)
        finally:
            del views, mapped
    if sink.failure is not None:
        raise sink.failure
    document.check(status)


def join(path, settings, size, pieces: Sequence[bytes]) -> "xmlsift.Document":
    """The document of the pieces (read from the document at path when it had `size` bytes)."""
    document = open_document(path, settings)
    try:
        text = bytearray()
        sink = _Sink(text.extend)
        _run(document, sink, pieces if _same_size(path, size) else None)
        return sink.document(text.decode("utf-8", "replace"), document.result)
    finally:
        document.close()


def join_files(path, settings, size, piece_paths: Sequence[Optional[str]], target: str) -> "xmlsift.Document":
    """The text of the piece files written to the file target, and the rest in a Document whose text is
    empty. The piece files are removed once the text is whole."""
    document = open_document(path, settings)
    maps = None
    try:
        whole = _same_size(path, size) and all(p is not None and os.path.exists(p) for p in piece_paths)
        maps = _mapped(piece_paths) if whole else None
        partial = f"{target}.{os.getpid()}.partial"
        try:
            with open(partial, "wb") as f:
                sink = _Sink(f.write)
                _run(document, sink, maps)
            os.replace(partial, target)
        except BaseException:
            _remove(partial)
            raise
        for piece in piece_paths:
            _remove(piece)
            for left in glob.glob(glob.escape(piece) + ".*.partial"):  # by a worker killed while writing it
                _remove(left)
        return sink.document("", document.result)
    finally:
        _unmap(maps or ())
        document.close()


def _same_size(path, size) -> bool:
    """A document whose size changed since its ranges were planned is read serially."""
    try:
        return os.stat(path).st_size == size
    except OSError:
        return False  # opening it raised nothing: read as it is


def _remove(path):
    try:
        os.remove(path)
    except (OSError, TypeError):
        pass
