"""The wheel as users get it: built by pip from python/, installed into a fresh
virtual environment, imported there with no environment variable; and the
failures a user can meet (no cmake, libraries of another machine).

    python3 -m pytest tests/python/wheel_test.py --repository . --work DIR
"""
import base64
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

CLEAN_ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}


@pytest.fixture(scope="module")
def work(pytestconfig):
    path = os.path.abspath(pytestconfig.getoption("work"))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


@pytest.fixture(scope="module")
def repository(pytestconfig):
    return os.path.abspath(pytestconfig.getoption("repository"))


@pytest.fixture(scope="module")
def wheel(work, repository):
    """pip wheel, as a user runs it, offline; CMake builds under the work folder."""
    out = os.path.join(work, "wheels")
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-index", "--no-deps", "-q", "-w", out,
                    "--config-settings", "build-dir=" + os.path.join(work, "cmake"),
                    os.path.join(repository, "python")], check=True)
    (name,) = os.listdir(out)
    return os.path.join(out, name)


@pytest.fixture(scope="module")
def venv(work, wheel):
    """A fresh virtual environment with the wheel installed (pip from the system's site packages)."""
    path = os.path.join(work, "venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", path], check=True)
    python = os.path.join(path, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "-q", wheel], check=True)
    return python


def run_python(python, code, cwd):
    return subprocess.run([python, "-c", code], cwd=cwd, env=CLEAN_ENV, capture_output=True, text=True)


def test_wheel_is_tagged_for_this_platform_and_records_every_file(wheel):
    name = os.path.basename(wheel)
    assert name.startswith("xmlsift-1.0.0-py3-none-linux_"), name
    assert not name.endswith("-any.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        record = archive.read("xmlsift-1.0.0.dist-info/RECORD").decode()
        wheel_file = archive.read("xmlsift-1.0.0.dist-info/WHEEL").decode()
        assert "Root-Is-Purelib: false" in wheel_file
        recorded = {}
        for path, digest, size in csv.reader(record.splitlines()):
            recorded[path] = digest
            if path.endswith("RECORD"):
                continue
            data = archive.read(path)
            expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert digest == expected and int(size) == len(data), path
    assert set(recorded) == names
    for library in ("libxmlsift-text.so.1", "libxmlsift.so.1", "libqorut.so.1", "libqorfut.so.1"):
        assert f"xmlsift/_lib/{library}" in names
    assert "xmlsift/py.typed" in names


def test_installed_wheel_extracts_with_no_environment_variable(venv, work, repository):
    document = os.path.join(repository, "examples", "utf8.xml")
    with open(os.path.join(repository, "tests", "tools", "golden", "utf8.xml.txt"), encoding="utf-8") as f:
        expected = f.read()
    code = ("import sys, xmlsift, xmlsift._native as n\n"
            f"doc = xmlsift.extract({document!r}, layout='lines')\n"
            "sys.stdout.write(n._path + '\\n' + ' '.join(dir(xmlsift)) + '\\n' + doc.text)\n")
    done = run_python(venv, code, cwd=work)
    assert done.returncode == 0, done.stderr
    path, names, text = done.stdout.split("\n", 2)
    assert path.startswith(os.path.join(work, "venv") + os.sep)
    assert text == expected
    assert all(not n.startswith("_") for n in names.split()), names
    assert {"extract", "iter_text", "Document"} <= set(names.split())


def test_the_environment_variable_still_overrides_the_libraries_of_the_package(venv, work):
    other = os.path.join(work, "cmake", "libxmlsift-text.so.1")  # the build's own, outside the package
    code = "import xmlsift, xmlsift._native as n; print(n._path); print(xmlsift.extract(b'<a>x</a>').text, end='')"
    done = subprocess.run([venv, "-c", code], cwd=work, capture_output=True, text=True,
                          env={**CLEAN_ENV, "XMLSIFT_TEXT_LIBRARY": other})
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{other}\nx\n"


def test_properties_load_the_metadata_library_from_the_package(venv, work, repository):
    code = f"import xmlsift; print(xmlsift.extract({os.path.join(repository, 'examples', 'xmp.xml')!r}).properties)"
    done = run_python(venv, code, cwd=work)
    assert done.returncode == 0, done.stderr
    assert "Quarterly figures" in done.stdout


def test_libraries_of_another_machine_refuse_with_a_clear_message(venv, work):
    site = run_python(venv, "import xmlsift, os; print(os.path.dirname(xmlsift.__file__))", cwd=work).stdout.strip()
    other = os.path.join(work, "other-machine")
    shutil.rmtree(other, ignore_errors=True)
    shutil.copytree(site, os.path.join(other, "xmlsift"))
    library = os.path.join(other, "xmlsift", "_lib", "libxmlsift-text.so.1")
    with open(library, "r+b") as f:
        head = bytearray(f.read(20))
        # Another machine: word size and machine of a 32-bit ARM library.
        head[4], head[18:20] = (1 if head[4] == 2 else 2), (40).to_bytes(2, "little")
        f.seek(0)
        f.write(head)
    done = run_python(venv, "import xmlsift", cwd=other)
    assert done.returncode != 0
    assert "ImportError: xmlsift: the package's libraries" in done.stderr
    assert "this Python is" in done.stderr


@pytest.mark.parametrize("tools, named, not_named", [
    ((), "needs cmake and a C compiler", None),
    (("cmake",), "needs a C compiler", "cmake"),
    (("cmake", "cc"), "needs a C++ compiler", "a C compiler"),
])
def test_a_build_without_cmake_or_a_compiler_says_what_is_missing(work, repository, tools, named, not_named):
    bare = os.path.join(work, "without-" + "-".join(("nothing",) + tools))
    os.makedirs(bare, exist_ok=True)
    for tool in tools:
        if not os.path.exists(os.path.join(bare, tool)):
            os.symlink(shutil.which(tool), os.path.join(bare, tool))
    env = {"PATH": bare, "LANG": "C.UTF-8"}
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import xmlsift_backend as b; "
            "b.build_wheel(sys.argv[2], {'build-dir': sys.argv[2]})")
    done = subprocess.run([sys.executable, "-c", code, os.path.join(repository, "python", "_backend"), bare],
                          env=env, capture_output=True, text=True)
    assert done.returncode == 1
    message = done.stderr.strip()
    assert "\n" not in message and "Traceback" not in message, message
    assert named in message
    if not_named:
        assert f"needs {not_named}" not in message and f"and {not_named}" not in message, message
