"""The table of ./tools/bench, from hyperfine's exports, /usr/bin/time -v and the driver's stats.

    report.py BENCH_DIR PACKAGE RUNS        prints the table (Markdown)
    report.py --readme README.md TABLE.md   puts the table into the README's "Performance"
"""
import json
import re
import statistics
import sys
import zipfile
from pathlib import Path

MiB = 1 << 20
SLACK = 32 * MiB
TARGETS = {"download": 1 / 0.9, "unpack": 1.0, "whole": 1.0}


def hyperfine(bench, group):
    data = json.loads((bench / "results" / f"{group}.json").read_text())
    return [(r["command"], r["median"]) for r in data["results"]]


def peak_rss(bench, group, index):
    text = (bench / "results" / f"{group}.{index}.time").read_text()
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    return int(match.group(1)) * 1024 if match else None


def driver_stats(bench, name, runs):
    """The timed runs' lines: the first line is hyperfine's warm-up, the last the memory run."""
    path = bench / "stats" / f"{name}.jsonl"
    lines = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
    return lines[1 : 1 + runs], lines[-1]


def seconds(s):
    return f"{s:.3f} s"


def mib(n):
    return f"{n / MiB:.1f} MiB" if n is not None else "?"


def report(bench, package, runs):
    with zipfile.ZipFile(package) as z:
        infos = z.infolist()
    zipped = package.stat().st_size
    unpacked = sum(i.file_size for i in infos)
    largest = max(i.file_size for i in infos)
    bound = zipped + largest + SLACK

    out = []
    out.append(
        f"Package: {mib(zipped)} zipped, {mib(unpacked)} in {len(infos)} entries, largest entry "
        f"{mib(largest)}. Medians of {runs} runs after one warm-up, on one machine, same run. "
        "Ratio: our time / the peer's time (below 1: we are faster)."
    )
    out.append("")
    out.append("| Task | Command | Median | Ratio | Peak memory |")
    out.append("|---|---|---|---|---|")
    verdicts = []

    # Download.
    results = hyperfine(bench, "download")
    timed, last = driver_stats(bench, "download", runs)
    ours = results[0][1]
    out.append(
        f"| Download | {results[0][0]} (to memory) | {seconds(ours)} ({zipped / MiB / ours:.0f} MiB/s) "
        f"| | {mib(peak_rss(bench, 'download', 0))} |"
    )
    for i, (name, median) in enumerate(results[1:], start=1):
        ratio = ours / median
        out.append(
            f"| | {name} | {seconds(median)} ({zipped / MiB / median:.0f} MiB/s) | {ratio:.2f} "
            f"| {mib(peak_rss(bench, 'download', i))} |"
        )
    curl_null = results[1][1]
    verdicts.append(
        ("download throughput at least 0.9x curl's (to /dev/null)", curl_null / ours, ">= 0.90", curl_null / ours >= 0.9)
    )
    curl_file = results[2][1]
    verdicts.append(
        ("download throughput at least 0.9x curl's (to a file)", curl_file / ours, ">= 0.90", curl_file / ours >= 0.9)
    )
    download_allocs = [size for phase, size in last["large_allocations"] if phase == "download"]

    # Unpack.
    results = hyperfine(bench, "unpack")
    timed, last = driver_stats(bench, "unpack", runs)
    unpack_only = statistics.median(line["unpack_s"] for line in timed)
    read_only = statistics.median(line["read_s"] for line in timed)
    out.append(
        f"| Unpack | {results[0][0]}, unpacking only | {seconds(unpack_only)} | | |"
    )
    out.append(
        f"| | {results[0][0]}, whole process (reading the file: {seconds(read_only)}) | "
        f"{seconds(results[0][1])} | | {mib(peak_rss(bench, 'unpack', 0))} |"
    )
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(
            f"| | {name} | {seconds(median)} | {unpack_only / median:.2f} | {mib(peak_rss(bench, 'unpack', i))} |"
        )
    bsdtar = results[1][1]
    verdicts.append(("unpack time at most 1.0x bsdtar's (0.75x the aim)", unpack_only / bsdtar, "<= 1.00", unpack_only / bsdtar <= 1.0))
    entry_allocs = [size for phase, size in last["large_allocations"] if phase == "unpack"]
    unpack_rss = peak_rss(bench, "unpack", 0)

    # Whole job.
    results = hyperfine(bench, "whole")
    timed, last = driver_stats(bench, "install", runs)
    ours = results[0][1]
    out.append(
        f"| Whole job | {results[0][0]} | {seconds(ours)} (download {seconds(statistics.median(l['download_s'] for l in timed))}, "
        f"unpacking {seconds(statistics.median(l['unpack_s'] for l in timed))}) | | {mib(peak_rss(bench, 'whole', 0))} |"
    )
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(f"| | {name} | {seconds(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'whole', i))} |")
    verdicts.append(("whole job at most 1.0x curl | bsdtar", ours / results[1][1], "<= 1.00", ours / results[1][1] <= 1.0))
    whole_rss = peak_rss(bench, "whole", 0)
    verdicts.append(
        (
            f"peak memory at most package + largest entry + 32 MiB = {mib(bound)}",
            (whole_rss or 0) / bound,
            "<= 1.00",
            whole_rss is not None and whole_rss <= bound and unpack_rss is not None and unpack_rss <= bound,
        )
    )

    out.append("")
    grew = max(len(download_allocs) - 1, 0)
    out.append(
        f"Package buffer: {len(download_allocs)} allocation(s) of 1 MiB or more while downloading "
        f"({', '.join(mib(s) for s in download_allocs) or 'none'}): it grew {grew} time(s) after its reservation. "
        f"Unpacking: {len(entry_allocs)} allocation(s) of 1 MiB or more "
        f"({', '.join(mib(s) for s in entry_allocs[:8]) or 'none'}{', ...' if len(entry_allocs) > 8 else ''})."
    )
    out.append("")
    out.append("| Target | Measured | Wanted | Met |")
    out.append("|---|---|---|---|")
    for name, value, wanted, met in verdicts:
        out.append(f"| {name} | {value:.2f} | {wanted} | {'yes' if met else 'no'} |")
    return "\n".join(out) + "\n"


def update_readme(readme, table):
    text = readme.read_text()
    section = (
        "## Performance\n\n"
        "`./tools/bench` (installs what it lacks, builds the `host-release` preset, generates a\n"
        "package in `build/bench/` and serves it from a local nginx over HTTPS) measures the\n"
        "package download and unpacking against curl, bsdtar, 7-Zip and unzip with hyperfine.\n"
        "The latest table, from `./tools/bench --update-readme`:\n\n" + table.read_text() + "\n"
    )
    match = re.search(r"^## Performance\n.*?(?=^## |\Z)", text, flags=re.S | re.M)
    if match:
        text = text[: match.start()] + section + text[match.end() :]
    else:
        anchor = text.find("## What it does not do")
        if anchor < 0:
            text = text.rstrip("\n") + "\n\n" + section
        else:
            text = text[:anchor] + section + text[anchor:]
    readme.write_text(text)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--readme":
        update_readme(Path(sys.argv[2]), Path(sys.argv[3]))
    elif len(sys.argv) == 4:
        sys.stdout.write(report(Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
