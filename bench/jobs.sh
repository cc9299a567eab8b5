#!/usr/bin/env bash
# -j over many small real files: the GNOME help pages of this machine
# (Debian's gnome-user-docs), the list repeated to at least 15,000 names,
# fed through xargs as a user would. Rounds rotate the job counts; each
# figure is the median of its rounds, the ratios against the first count.
#   bench/jobs.sh BUILD N1 [N2 ...]      e.g. bench/jobs.sh build 1 8
#   ROUNDS=7 PAGES=/some/folder bench/jobs.sh build 1 4 8
set -euo pipefail
build=${1:?usage: bench/jobs.sh BUILD N1 [N2 ...]}
shift
[ $# -ge 1 ] || { echo "usage: bench/jobs.sh BUILD N1 [N2 ...]" >&2; exit 2; }
rounds=${ROUNDS:-5}
pages=${PAGES:-/usr/share/help}
list=$(mktemp)
times=$(mktemp)
trap 'rm -f "$list" "$times"' EXIT
find "$pages" -name '*.page' | sort > "$list.one"
count=$(wc -l < "$list.one")
[ "$count" -gt 0 ] || { echo "no .page files under $pages (apt-get install gnome-user-docs)" >&2; rm -f "$list.one"; exit 1; }
while [ "$(wc -l < "$list" 2>/dev/null || echo 0)" -lt 15000 ]; do cat "$list.one" >> "$list"; done
rm -f "$list.one"
echo "$(wc -l < "$list") files ($count distinct), $rounds rounds"
# Timed to the microsecond (/usr/bin/time says hundredths, coarse beside a
# run of a fifth of a second): wall, user and system time of each run.
timed() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys, time
jobs, program, names, out = sys.argv[1:5]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
begin = time.monotonic()
with open(names, "rb") as given:
    subprocess.run(["xargs", program, "-j", jobs], stdin=given, stdout=subprocess.DEVNULL, check=True)
wall = time.monotonic() - begin
after = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(out, "a") as f:
    print(jobs, wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, file=f)
PY
}
for round in $(seq "$rounds"); do
    for jobs in "$@"; do
        timed "$jobs" "$build/xmlsift" "$list" "$times"
    done
    set -- "${@:2}" "$1"  # the next round starts with the next count
done
python3 - "$times" <<'PY'
import statistics, sys
runs = {}
order = []
for line in open(sys.argv[1]):
    jobs, wall, user, sys_ = line.split()
    if jobs not in runs:
        order.append(jobs)
    runs.setdefault(jobs, []).append((float(wall), float(user) + float(sys_)))
order.sort(key=int)
base = order[0]
med = {j: (statistics.median(w for w, _ in runs[j]), statistics.median(c for _, c in runs[j])) for j in order}
print(f"{'-j':>4} {'wall s':>8} {'cpu s':>8} {'wall vs -j ' + base:>14} {'cpu vs -j ' + base:>14}")
for j in order:
    w, c = med[j]
    print(f"{j:>4} {w:8.3f} {c:8.3f} {med[base][0] / w:13.2f}x {c / med[base][1]:13.2f}x")
PY
