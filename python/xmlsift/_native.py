"""The host library's C interface (xmlsift_text.h) through ctypes.

Foreign calls through ctypes.CDLL release the GIL, so documents filtered on
several Python threads run at once; each callback takes the GIL back for the
time it runs.
"""
import ctypes
import os
import sys

XMP_MODES = {"none": 0, "object": 1, "properties": 2}
LAYOUTS = {"readable": 0, "lines": 1}

# Statuses of the library, as XS_TEXT_STATUSES lists them.
OK = 0
STOPPED = 1
ERROR_ARGUMENT = 2
ERROR_OPEN = 3
ERROR_READ = 4
ERROR_ENCODING = 5
ERROR_MEMORY = 6
ERROR_FILTER = 7
ERROR_FILTER_LIBRARY = 8

PACKET_MORE, PACKET_WHOLE, PACKET_CUT = 0, 1, 2


class Options(ctypes.Structure):
    _fields_ = [("exact", ctypes.c_uint32), ("windowKib", ctypes.c_uint32), ("xmp", ctypes.c_uint32),
                ("layout", ctypes.c_uint32), ("encoding", ctypes.c_char_p), ("filter", ctypes.c_void_p)]


class Start(ctypes.Structure):
    _fields_ = [("charset", ctypes.c_char_p), ("declared", ctypes.c_char_p), ("used", ctypes.c_char_p),
                ("exact", ctypes.c_uint32)]


class Packet(ctypes.Structure):
    _fields_ = [("number", ctypes.c_uint32), ("end", ctypes.c_uint32), ("offset", ctypes.c_uint64),
                ("length", ctypes.c_uint64), ("at", ctypes.c_uint64), ("bytes", ctypes.c_void_p),
                ("count", ctypes.c_size_t)]


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("error", ctypes.c_int32), ("bytes", ctypes.c_uint64),
                ("characters", ctypes.c_uint64), ("warnings", ctypes.c_uint32), ("packets", ctypes.c_uint32),
                ("declared", ctypes.c_char * 64), ("used", ctypes.c_char * 64), ("charset", ctypes.c_char * 32),
                ("message", ctypes.c_char * 256)]


class Property(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class PacketBytes(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("length", ctypes.c_uint64), ("bytes", ctypes.c_void_p),
                ("count", ctypes.c_uint64), ("whole", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


class Collection(ctypes.Structure):
    _fields_ = [("text", ctypes.c_void_p), ("textLength", ctypes.c_size_t),
                ("properties", ctypes.POINTER(Property)), ("propertyCount", ctypes.c_size_t),
                ("packets", ctypes.POINTER(PacketBytes)), ("packetCount", ctypes.c_size_t),
                ("warnings", ctypes.POINTER(ctypes.c_char_p)), ("warningCount", ctypes.c_size_t)]


StartProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Start))
TextProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
LineEndProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
PropertyProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
PacketProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(Packet))
WarningProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p)
TraceProc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
ProgressProc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint64)
ReadProc = ctypes.CFUNCTYPE(ctypes.c_longlong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class Callbacks(ctypes.Structure):
    _fields_ = [("user", ctypes.c_void_p), ("start", StartProc), ("text", TextProc), ("lineEnd", LineEndProc),
                ("property", PropertyProc), ("packet", PacketProc), ("warning", WarningProc),
                ("trace", TraceProc), ("progress", ProgressProc)]


_LIBRARY = "libxmlsift-text.so.1"
# The libraries a wheel carries, beside this file (the backend puts them there).
_BUNDLED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib", _LIBRARY)
_ELF_MACHINES = {3: "i386", 62: "x86-64", 40: "arm", 183: "aarch64", 8: "mips", 20: "powerpc", 21: "ppc64",
                 22: "s390", 243: "riscv"}


def _elf_kind(path):
    """(word size in bits, machine) of an ELF file, or None for another kind of file."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return None
    if len(head) < 20 or head[:4] != b"\x7fELF" or head[4] not in (1, 2) or head[5] not in (1, 2):
        return None
    machine = int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")
    return 32 * head[4], _ELF_MACHINES.get(machine, f"machine {machine}")


def _check_architecture(path):
    """A library built for another machine refuses with that said, not with the loader's message."""
    library, interpreter = _elf_kind(path), _elf_kind("/proc/self/exe")
    if library and interpreter and library != interpreter:
        raise ImportError(f"xmlsift: the package's libraries ({path}) are {library[0]}-bit {library[1]} code, "
                          f"but this Python is {interpreter[0]}-bit {interpreter[1]}: install the xmlsift "
                          f"package built for this machine")


def _candidates():
    given = os.environ.get("XMLSIFT_TEXT_LIBRARY")
    if given:
        yield given
        return
    if os.path.exists(_BUNDLED):
        _check_architecture(_BUNDLED)
        yield _BUNDLED
        return
    try:
        from . import _location  # written by cmake --install
        yield _location.LIBRARY
    except ImportError:
        pass
    yield _LIBRARY
    import ctypes.util  # the last resort, and slow to import: only when it is needed
    found = ctypes.util.find_library("xmlsift-text")
    if found:
        yield found


def _load():
    errors = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as e:
            errors.append(f"{candidate}: {e}")
    raise ImportError("cannot load the xmlsift host library libxmlsift-text.so (set XMLSIFT_TEXT_LIBRARY to "
                      "its path): " + "; ".join(errors))


lib, _path = _load()
# The same library for the calls that take no time (freeing, closing): through
# PyDLL they keep the GIL, where CDLL would give it up and take it back, which
# costs more than the call when other threads wait for it.
quick = ctypes.PyDLL(_path)
_document = ctypes.c_void_p
lib.XsTextOptionsInit.argtypes = [ctypes.POINTER(Options)]
lib.XsTextOptionsInit.restype = None
for _name, _source in (("XsTextOpenPath", [ctypes.c_char_p]), ("XsTextOpenFd", [ctypes.c_int]),
                       ("XsTextOpenMemory", [ctypes.c_void_p, ctypes.c_size_t])):
    getattr(lib, _name).argtypes = [ctypes.POINTER(_document), *_source, ctypes.POINTER(Options),
                                    ctypes.POINTER(Result)]
    getattr(lib, _name).restype = ctypes.c_int32
lib.XsTextOpenReader.argtypes = [ctypes.POINTER(_document), ReadProc, ctypes.c_void_p, ctypes.POINTER(Options),
                                 ctypes.POINTER(Result)]
lib.XsTextOpenReader.restype = ctypes.c_int32
quick.XsTextCancel.argtypes = [_document]
quick.XsTextCancel.restype = None
lib.XsTextExtractPath.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options), ctypes.POINTER(Callbacks),
                                  ctypes.POINTER(Result)]
lib.XsTextExtractPath.restype = ctypes.c_int32
lib.XsTextExtractMemory.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                    ctypes.POINTER(Callbacks), ctypes.POINTER(Result)]
lib.XsTextExtractMemory.restype = ctypes.c_int32
lib.XsTextSetSelection.argtypes = [_document, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                   ctypes.POINTER(Result)]
lib.XsTextSetSelection.restype = ctypes.c_int32
lib.XsTextSetEntities.argtypes = [_document, ctypes.c_uint32, ctypes.POINTER(Result)]
lib.XsTextSetEntities.restype = ctypes.c_int32
lib.XsTextRun.argtypes = [_document, ctypes.POINTER(Callbacks), ctypes.POINTER(Result)]
lib.XsTextRun.restype = ctypes.c_int32
lib.XsTextRunCollected.argtypes = [_document, ctypes.POINTER(Collection), ctypes.POINTER(Result)]
lib.XsTextRunCollected.restype = ctypes.c_int32
lib.XsTextCollectPath.argtypes = [ctypes.c_char_p, ctypes.POINTER(Options), ctypes.POINTER(Collection),
                                  ctypes.POINTER(Result)]
lib.XsTextCollectPath.restype = ctypes.c_int32
lib.XsTextCollectMemory.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                    ctypes.POINTER(Collection), ctypes.POINTER(Result)]
lib.XsTextCollectMemory.restype = ctypes.c_int32
quick.XsTextCollectionFree.argtypes = [ctypes.POINTER(Collection)]
quick.XsTextCollectionFree.restype = None
quick.XsTextClose.argtypes = [_document]
quick.XsTextClose.restype = None
lib.XsTextClose.argtypes = [_document]
lib.XsTextClose.restype = None
# The collected text becomes a str straight from the library's block: no bytes object between.
decode_utf8 = ctypes.pythonapi.PyUnicode_DecodeUTF8
decode_utf8.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_char_p]
decode_utf8.restype = ctypes.py_object
# A str made at its final size and filled piece by piece, each piece's
# bytes given back to the system once copied: the text is held once over.
# The new str is kept as a bare pointer until it is full, so that nothing but
# this code holds it (CopyCharacters fills only a str no one else holds).
unicode_new = ctypes.pythonapi.PyUnicode_New
unicode_new.argtypes = [ctypes.c_ssize_t, ctypes.c_uint32]
unicode_new.restype = ctypes.c_void_p
copy_characters = ctypes.pythonapi.PyUnicode_CopyCharacters
copy_characters.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.py_object, ctypes.c_ssize_t, ctypes.c_ssize_t]
copy_characters.restype = ctypes.c_ssize_t
decref = ctypes.pythonapi.Py_DecRef
decref.argtypes = [ctypes.c_void_p]
decref.restype = None
quick.XsTextCollectionShape.argtypes = [ctypes.POINTER(Collection), ctypes.POINTER(ctypes.c_uint64)]
quick.XsTextCollectionShape.restype = ctypes.c_uint32
quick.XsTextCollectionDropText.argtypes = [ctypes.POINTER(Collection), ctypes.c_size_t]
quick.XsTextCollectionDropText.restype = None
# The pages of text already copied back the str's next ones: the str takes
# no fresh page from the system for each page it fills.
quick.XsTextCollectionRecycleText.argtypes = [ctypes.POINTER(Collection), ctypes.c_size_t, ctypes.c_size_t,
                                              ctypes.c_void_p, ctypes.c_size_t]
quick.XsTextCollectionRecycleText.restype = None


def _ascii_characters_offset():
    """Where a new ASCII str's characters begin, counted from the object: its
    size less theirs and the terminating 0 (CPython keeps them right after its
    header), checked by filling one; None where that does not hold."""
    if sys.implementation.name != "cpython":
        return None
    sample = b"xmlsift ascii probe"
    probe = unicode_new(len(sample), 0x7F)
    try:
        offset = sys.getsizeof(ctypes.cast(probe, ctypes.py_object).value) - len(sample) - 1
        if offset <= 0:
            return None
        ctypes.memmove(probe + offset, sample, len(sample))
        return offset if ctypes.cast(probe, ctypes.py_object).value == sample.decode() else None
    finally:
        decref(probe)


ascii_offset = _ascii_characters_offset()


def _characters_offset(largest, width, encoding):
    """Where the characters of a new str of this bound on its code points
    begin (as for ASCII above, checked by filling one); None where that does
    not hold."""
    if sys.implementation.name != "cpython":
        return None
    sample = {0xFF: "xmlsift \u00e9 probe", 0xFFFF: "xmlsift \u65e5 probe", 0x10FFFF: "xmlsift \U0001f600 probe"}[largest]
    probe = unicode_new(len(sample), largest)
    try:
        offset = sys.getsizeof(ctypes.cast(probe, ctypes.py_object).value) - (len(sample) + 1) * width
        if offset <= 0 or copy_characters(probe, 0, sample, 0, len(sample)) != len(sample):
            return None
        return offset if ctypes.string_at(probe + offset, len(sample) * width) == sample.encode(encoding) else None
    finally:
        decref(probe)


# For each bound on the code points: the width of a character, and where they begin.
characters_at = {largest: (width, _characters_offset(largest, width, encoding))
                 for largest, width, encoding in ((0xFF, 1, "latin-1"), (0xFFFF, 2, "utf-16-le"),
                                                   (0x10FFFF, 4, "utf-32-le"))}
lib.XsTextVersion.argtypes = []
lib.XsTextVersion.restype = ctypes.c_char_p
# A document read with threads, or in byte ranges read elsewhere (as pieces) and joined here.
lib.XsTextSetThreads.argtypes = [_document, ctypes.c_uint32, ctypes.POINTER(Result)]
lib.XsTextSetThreads.restype = ctypes.c_int32
lib.XsTextReadPiece.argtypes = [_document, ctypes.c_uint64, ctypes.c_uint64, ctypes.POINTER(ctypes.c_void_p),
                                ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(Result)]
lib.XsTextReadPiece.restype = ctypes.c_int32
quick.XsTextPieceFree.argtypes = [ctypes.c_void_p]
quick.XsTextPieceFree.restype = None
lib.XsTextRunPieces.argtypes = [_document, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                ctypes.c_size_t, ctypes.POINTER(Callbacks), ctypes.POINTER(Result)]
lib.XsTextRunPieces.restype = ctypes.c_int32
quick.XsTextCompression.argtypes = [_document]
quick.XsTextCompression.restype = ctypes.c_char_p
