#!/usr/bin/env bash
# Installs the Debian packages that scripts/build-debs made and uses them as
# a user would: the program, its manual page and completion, the examples
# built with pkg-config, the Python package; then removes them.
#
#   tests/packaging/test-debs.sh [DEBS]               (default: out/debs)
#   tests/packaging/test-debs.sh --on-machine [DEBS]
#
# By default (as root) the packages go into a clean root: this machine's
# file system under a copy-on-write layer, in a mount namespace of the
# script's own, so that the machine itself never has them installed.
# --on-machine installs them with dpkg -i on the machine itself (sudo when
# not root) and removes them at the end.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
mode=clean-root
if [ "${1:-}" = --on-machine ]; then mode=on-machine; shift; fi
if [ "${1:-}" = --checks ]; then mode=checks; shift; fi
debs=$(realpath -m "${1:-$repo/out/debs}")
packages=(libxmlsift1 libxmlsift-dev xmlsift python3-xmlsift)

fail() { echo "test-debs: $*" >&2; exit 1; }

# What a user does with the installed packages; run where they are installed.
checks() {
  local work golden=$repo/tests/tools/golden/utf8.xml.txt
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  local files=()
  for package in "${packages[@]}"; do
    files+=("$(ls "$debs/${package}"_*.deb 2>/dev/null | head -n 1)")
    [ -n "${files[-1]}" ] || fail "no $package package in $debs (run scripts/build-debs)"
  done
  dpkg -i "${files[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" | grep -q "install ok installed" || fail "$package is not installed"
  done

  # The program, from the system's path, with its libraries from the system's.
  [ "$(command -v xmlsift)" = /usr/bin/xmlsift ] || fail "xmlsift is not /usr/bin/xmlsift"
  (cd "$work" && env -i PATH=/usr/bin:/bin xmlsift --layout=lines "$repo/examples/utf8.xml") >"$work/out.txt"
  cmp -s "$work/out.txt" "$golden" || fail "xmlsift examples/utf8.xml: not the expected text"
  xmlsift --version | grep -qx "xmlsift 1.0.0" || fail "xmlsift --version: $(xmlsift --version)"

  # Its manual page and its completion.
  [ "$(man -w xmlsift 2>/dev/null)" = /usr/share/man/man1/xmlsift.1.gz ] || fail "man -w xmlsift: $(man -w xmlsift 2>&1)"
  zcat /usr/share/man/man1/xmlsift.1.gz | grep -q 'spool\\-limit' || fail "the manual page lacks --spool-limit"
  bash -c 'source /usr/share/bash-completion/completions/xmlsift && complete -p xmlsift' >/dev/null ||
    fail "the bash completion does not load"

  # The examples, built as their comments say, against the installed files.
  cc "$repo/examples/minimal_host.c" $(pkg-config --cflags --libs xmlsift) -o "$work/minimal_host" ||
    fail "examples/minimal_host.c does not build with pkg-config xmlsift"
  "$work/minimal_host" "$repo/tests/install/host_input.xml" >"$work/minimal.txt"
  cmp -s "$work/minimal.txt" "$repo/tests/install/host_input.expected" || fail "minimal_host: not the expected text"
  cc "$repo/examples/text_host.c" $(pkg-config --cflags --libs xmlsift-text) -o "$work/text_host" ||
    fail "examples/text_host.c does not build with pkg-config xmlsift-text"
  "$work/text_host" --lines "$repo/examples/utf8.xml" >"$work/text.txt"
  cmp -s "$work/text.txt" "$golden" || fail "text_host: not the expected text"

  # Python: the system's interpreter, nothing on its path, no variable.
  (cd "$work" && env -i PATH=/usr/bin:/bin /usr/bin/python3 -c "
import sys, xmlsift
assert xmlsift.__file__.startswith('/usr/lib/python3/dist-packages/'), xmlsift.__file__
sys.stdout.write(xmlsift.extract(sys.argv[1], layout='lines').text)" "$repo/examples/utf8.xml") >"$work/python.txt" ||
    fail "python3 -c 'import xmlsift' fails"
  cmp -s "$work/python.txt" "$golden" || fail "xmlsift.extract in Python: not the expected text"

  dpkg --purge "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
  [ ! -e /usr/bin/xmlsift ] && [ ! -e /usr/lib/python3/dist-packages/xmlsift ] || fail "files left after dpkg --purge"
  echo "test-debs: ${packages[*]} installed, used and removed"
}

case $mode in
  checks)
    checks ;;
  on-machine)
    if [ "$(id -u)" -ne 0 ]; then exec sudo "$0" --on-machine "$debs"; fi
    for package in "${packages[@]}"; do
      if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        fail "$package is installed already: this test would remove it"
      fi
    done
    checks ;;
  clean-root)
    [ "$(id -u)" -eq 0 ] || fail "a clean root needs root (or run: $0 --on-machine)"
    layer=$(mktemp -d)
    trap 'rm -rf "$layer"' EXIT
    mkdir "$layer/upper" "$layer/work" "$layer/root"
    # In a mount namespace of its own: the layer and every mount inside it
    # disappear with the script.
    unshare --mount --fork bash -euo pipefail -c '
      layer=$1 script=$2 debs=$3
      mount -t overlay overlay -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
      mount -t proc proc "$layer/root/proc"
      mount --rbind /dev "$layer/root/dev"
      exec chroot "$layer/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        bash "$script" --checks "$debs"' \
      test-debs "$layer" "$repo/tests/packaging/test-debs.sh" "$debs" ;;
esac
