"""The package's build backend: the libraries built with CMake, shipped inside the wheel.

pip reaches no package index from where this package is built, so the backend
uses nothing but the standard library, cmake and a C and C++ compiler. It
builds the filter, qorut, qorfut and the host library from the sources of
this repository (or of the sdist, under native/) and puts them in
xmlsift/_lib/, where xmlsift._native loads the host library; each library
finds the others beside itself (run path $ORIGIN). The XMP toolkit (libexempi),
which qorfut links and Debian does not install by default, goes with them.

Hooks: build_wheel, build_sdist, build_editable and their metadata hooks.
Config setting "build-dir": where CMake builds (default python/build/cmake,
kept between builds so that a rebuild compiles only what changed).
"""
import base64
import hashlib
import io
import os
import platform
import re
import shutil
import struct
import subprocess
import sys
import sysconfig
import tarfile
import time
import zipfile

_PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # python/, or the sdist's root
_LIBRARIES = ("libxmlsift-text.so.1", "libxmlsift.so.1", "libqorut.so.1", "libqorfut.so.1")
_TARGETS = ("xmlsift_text", "xmlsift_filter", "qorut", "qorfut")
# Shared libraries of other projects that go into the wheel when a library of
# ours needs them: those a fresh Debian system lacks. The C and C++ runtimes,
# zlib and expat (which Python itself needs) are the system's.
_BUNDLED = re.compile(r"^libexempi\.so\.\d+$")


class BuildError(Exception):
    pass


# --- metadata ---------------------------------------------------------------

def _project():
    """[project] of pyproject.toml: name, version, description, requires-python, optional-dependencies."""
    with open(os.path.join(_PACKAGE_DIR, "pyproject.toml"), "rb") as f:
        text = f.read().decode()
    try:
        import tomllib
        return tomllib.loads(text)["project"]
    except ImportError:
        return _read_toml_project(text)


def _read_toml_project(text):
    """The subset of TOML this pyproject.toml uses (Python before 3.11 has no tomllib)."""
    project, table = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        header = re.fullmatch(r"\[([^\]]+)\]", line)
        if header:
            table = header.group(1)
            continue
        if table not in ("project", "project.optional-dependencies"):
            continue
        key, _, value = (part.strip() for part in line.partition("="))
        value = [v for v in re.findall(r'"([^"]*)"', value)] if value.startswith("[") else value.strip('"')
        if table == "project":
            project[key] = value
        else:
            project.setdefault("optional-dependencies", {})[key] = value
    return project


def _dist_name(project):
    return re.sub(r"[-_.]+", "_", project["name"]).lower()


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project.get('description', '')}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    readme = os.path.join(_PACKAGE_DIR, project.get("readme", "README.md"))
    body = ""
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            body = f.read()
    return "\n".join(lines) + "\n\n" + body


def _platform_tag():
    """As pip computes the interpreter's own: linux_x86_64, linux_i686 for a 32-bit one on a 64-bit kernel."""
    tag = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if struct.calcsize("P") == 4:
        tag = {"linux_x86_64": "linux_i686", "linux_aarch64": "linux_armv7l"}.get(tag, tag)
    return tag


def _wheel_file(project, tag):
    return "\n".join(["Wheel-Version: 1.0", "Generator: xmlsift_backend", "Root-Is-Purelib: false",
                      f"Tag: {tag}", ""])


def _dist_info(project):
    return f"{_dist_name(project)}-{project['version']}.dist-info"


def _write_metadata_dir(directory, project):
    info = os.path.join(directory, _dist_info(project))
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(project))
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file(project, "py3-none-" + _platform_tag()))
    return os.path.basename(info)


# --- the native build ---------------------------------------------------------

def _source_dir():
    for candidate in (os.path.join(_PACKAGE_DIR, "native"), os.path.dirname(_PACKAGE_DIR)):
        if os.path.exists(os.path.join(candidate, "CMakeLists.txt")) and os.path.isdir(os.path.join(candidate, "src")):
            return candidate
    raise BuildError("xmlsift: the library sources are not found (neither native/ beside pyproject.toml "
                     "nor the repository around python/)")


def _check_tools():
    missing = []
    if not shutil.which("cmake"):
        missing.append("cmake")
    for variable, names, what in (("CC", ("cc", "gcc", "clang"), "a C compiler"),
                                  ("CXX", ("c++", "g++", "clang++"), "a C++ compiler")):
        given = os.environ.get(variable)
        found = shutil.which(given.split()[0]) if given else next(filter(None, map(shutil.which, names)), None)
        if not found:
            missing.append(f"{what} ({given or ', '.join(names)})")
    if missing:
        raise BuildError("xmlsift: building the package needs " + " and ".join(missing) +
                         ", which this machine lacks (on Debian: apt-get install cmake g++ pkg-config libexempi-dev)")


def _run(command, log):
    log.write(("$ " + " ".join(command) + "\n").encode())
    log.flush()
    return subprocess.run(command, stdout=log, stderr=subprocess.STDOUT).returncode == 0


def _build_libraries(config_settings):
    """Builds the four libraries; returns the folder that holds them."""
    _check_tools()
    source = _source_dir()
    settings = config_settings or {}
    build = os.path.abspath(settings.get("build-dir") or os.path.join(_PACKAGE_DIR, "build", "cmake"))
    os.makedirs(build, exist_ok=True)
    configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DXMLSIFT_TESTS=OFF"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    # The libraries must have the interpreter's word size: ctypes loads them into it.
    toolchain = os.path.join(source, "cmake", "linux-i686.cmake")
    if struct.calcsize("P") == 4 and platform.machine() == "x86_64" and os.path.exists(toolchain):
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + toolchain)
    jobs = str(min(8, os.cpu_count() or 1))
    with open(os.path.join(build, "package-build.log"), "wb") as log:
        steps = (configure, ["cmake", "--build", build, "-j", jobs, "--target", *_TARGETS])
        for step in steps:
            if not _run(step, log):
                log.close()
                with open(os.path.join(build, "package-build.log"), encoding="utf-8", errors="replace") as f:
                    sys.stderr.write(f.read()[-6000:])
                raise BuildError(f"xmlsift: the libraries did not build ({' '.join(step[:2])} failed; "
                                 f"the whole log is {log.name})")
    return build


def _bundled_dependencies(build):
    """The libraries of other projects that ours need and that go with them (see _BUNDLED)."""
    found = {}
    for name in _LIBRARIES:
        try:
            out = subprocess.run(["ldd", os.path.join(build, name)], capture_output=True, text=True).stdout
        except OSError:
            return found
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>" and _BUNDLED.match(parts[0]) and os.path.exists(parts[2]):
                found[parts[0]] = parts[2]
    return found


def _library_files(build):
    """(name in xmlsift/_lib, path) of every shared library the package ships."""
    files = [(name, os.path.join(build, name)) for name in _LIBRARIES]
    for name, path in files:
        if not os.path.exists(path):
            raise BuildError(f"xmlsift: the build made no {name} (in {build})")
    return files + sorted(_bundled_dependencies(build).items())


# --- archives -------------------------------------------------------------------

class _Wheel:
    """A wheel being written: every file recorded with its hash for RECORD."""

    def __init__(self, path):
        self.zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self.records = []

    def add(self, name, data, executable=False):
        info = zipfile.ZipInfo(name, date_time=time.gmtime(_source_date())[:6])
        info.external_attr = (0o755 if executable else 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self.records.append(f"{name},sha256={digest},{len(data)}")

    def close(self, dist_info):
        record = f"{dist_info}/RECORD"
        info = zipfile.ZipInfo(record, date_time=time.gmtime(_source_date())[:6])
        info.external_attr = 0o644 << 16
        self.zip.writestr(info, "\n".join(self.records + [f"{record},,"]) + "\n")
        self.zip.close()


def _source_date():
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def _package_files():
    """(path in the archive, file) of the Python package's own files: modules, stubs, py.typed."""
    root = os.path.join(_PACKAGE_DIR, "xmlsift")
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if d not in ("__pycache__", "_lib"))
        for name in sorted(names):
            if not name.endswith((".pyc", ".pyo")):
                path = os.path.join(folder, name)
                yield "xmlsift/" + os.path.relpath(path, root).replace(os.sep, "/"), path


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _make_wheel(wheel_directory, project, add_contents):
    tag = "py3-none-" + _platform_tag()
    dist_info = _dist_info(project)
    name = f"{_dist_name(project)}-{project['version']}-{tag}.whl"
    os.makedirs(wheel_directory, exist_ok=True)
    wheel = _Wheel(os.path.join(wheel_directory, name))
    add_contents(wheel)
    wheel.add(f"{dist_info}/METADATA", _metadata(project).encode())
    wheel.add(f"{dist_info}/WHEEL", _wheel_file(project, tag).encode())
    wheel.add(f"{dist_info}/top_level.txt", b"xmlsift\n")
    wheel.close(dist_info)
    return name


def _fail(error):
    # One message, not a traceback of the backend: pip shows what the hook printed.
    sys.stderr.write(f"\n{error}\n\n")
    raise SystemExit(1)


# --- the hooks ----------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata_dir(metadata_directory, _project())


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _write_metadata_dir(metadata_directory, _project())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    try:
        libraries = _library_files(_build_libraries(config_settings))
    except BuildError as e:
        _fail(e)

    def contents(wheel):
        for name, path in _package_files():
            wheel.add(name, _read(path))
        for name, path in libraries:
            wheel.add(f"xmlsift/_lib/{name}", _read(path), executable=True)
    return _make_wheel(wheel_directory, project, contents)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """The package stays in python/; the libraries are built into python/xmlsift/_lib."""
    project = _project()
    try:
        libraries = _library_files(_build_libraries(config_settings))
    except BuildError as e:
        _fail(e)
    lib_dir = os.path.join(_PACKAGE_DIR, "xmlsift", "_lib")
    os.makedirs(lib_dir, exist_ok=True)
    for name, path in libraries:
        shutil.copyfile(path, os.path.join(lib_dir, name))
        os.chmod(os.path.join(lib_dir, name), 0o755)

    def contents(wheel):
        wheel.add(f"__editable__.{_dist_name(project)}-{project['version']}.pth", (_PACKAGE_DIR + "\n").encode())
    return _make_wheel(wheel_directory, project, contents)


def build_sdist(sdist_directory, config_settings=None):
    """The Python package with the library sources under native/, enough to build the wheel anywhere."""
    project = _project()
    try:
        source = _source_dir()
    except BuildError as e:
        _fail(e)
    base = f"{_dist_name(project)}-{project['version']}"
    name = base + ".tar.gz"
    os.makedirs(sdist_directory, exist_ok=True)
    skip = {"__pycache__", "build", "_lib"}

    def keep(info):
        parts = info.name.split("/")
        if skip.intersection(parts) or any(p.endswith(".egg-info") for p in parts):
            return None
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = _source_date()
        return info

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for entry in ("pyproject.toml", "README.md", "xmlsift", "_backend"):
            tar.add(os.path.join(_PACKAGE_DIR, entry), f"{base}/{entry}", filter=keep)
        native_root = os.path.join(_PACKAGE_DIR, "native") if source.startswith(_PACKAGE_DIR) else source
        for entry in ("CMakeLists.txt", "cmake", "include", "src"):
            tar.add(os.path.join(native_root, entry), f"{base}/native/{entry}", filter=keep)
        data = _metadata(project).encode()
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size, info.mtime, info.mode = len(data), _source_date(), 0o644
        tar.addfile(info, io.BytesIO(data))
    return name

