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


def cell(name):
    return name.replace("|", "\\|")


def report(bench, package, runs):
    with zipfile.ZipFile(package) as z:
        infos = z.infolist()
    zipped = package.stat().st_size
    unpacked = sum(i.file_size for i in infos)
    largest = max(i.file_size for i in infos)
    bound = zipped + largest + SLACK
    rate = lambda t: f"{seconds(t)} ({zipped / MiB / t:.0f} MiB/s)"

    out = [
        f"Package: {mib(zipped)} zipped, {mib(unpacked)} in {len(infos)} entries, largest entry "
        f"{mib(largest)}. Medians of {runs} runs after one warm-up, all in one run of the script. "
        "Ratio: our time / the peer's time (below 1: we are faster). \"2 MiB pages\": ours again "
        "with glibc's large allocations on transparent huge pages (`GLIBC_TUNABLES=glibc.malloc.hugetlb=1`), "
        "to show what the first touch of 4 KiB pages costs on this machine; not a setting of the program.",
        "",
        "| Task | Command | Median | Ratio | Peak memory |",
        "|---|---|---|---|---|",
    ]
    targets = []

    # Download.
    results = hyperfine(bench, "download")
    ours, huge = results[0][1], results[1][1]
    out.append(f"| Download | {cell(results[0][0])} (to memory) | {rate(ours)} | | {mib(peak_rss(bench, 'download', 0))} |")
    out.append(f"| | {cell(results[1][0])} | {rate(huge)} | | {mib(peak_rss(bench, 'download', 1))} |")
    for i, (name, median) in enumerate(results[2:], start=2):
        out.append(f"| | {cell(name)} | {rate(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'download', i))} |")
    for name, median in results[2:]:
        targets.append((f"download throughput vs {name}", median / ours, median / huge, ">= 0.90", median / ours >= 0.9))
    _, last = driver_stats(bench, "download", runs)
    download_allocs = [size for phase, size in last["large_allocations"] if phase == "download"]

    # Unpack: our time is the driver's own measure of extract_package; the file is read first.
    results = hyperfine(bench, "unpack")
    timed, last = driver_stats(bench, "unpack", runs)
    timed_huge, _ = driver_stats(bench, "unpack-huge", runs)
    ours = statistics.median(line["unpack_s"] for line in timed)
    huge = statistics.median(line["unpack_s"] for line in timed_huge)
    read = statistics.median(line["read_s"] for line in timed)
    out.append(f"| Unpack | {cell(results[0][0])}, unpacking only | {seconds(ours)} | | |")
    out.append(
        f"| | {cell(results[0][0])}, whole process (reading the file: {seconds(read)}) | "
        f"{seconds(results[0][1])} | | {mib(peak_rss(bench, 'unpack', 0))} |"
    )
    out.append(f"| | {cell(results[1][0])}, unpacking only | {seconds(huge)} | | {mib(peak_rss(bench, 'unpack', 1))} |")
    for i, (name, median) in enumerate(results[2:], start=2):
        out.append(f"| | {cell(name)} | {seconds(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'unpack', i))} |")
    bsdtar = results[2][1]
    targets.append(("unpack time vs bsdtar -xf (0.75 the aim)", ours / bsdtar, huge / bsdtar, "<= 1.00", ours / bsdtar <= 1.0))
    entry_allocs = [size for phase, size in last["large_allocations"] if phase == "unpack"]
    unpack_rss = peak_rss(bench, "unpack", 0)

    # Whole job.
    results = hyperfine(bench, "whole")
    timed, _ = driver_stats(bench, "install", runs)
    ours, huge = results[0][1], results[1][1]
    phases = (
        f"download {seconds(statistics.median(l['download_s'] for l in timed))}, "
        f"unpacking {seconds(statistics.median(l['unpack_s'] for l in timed))}"
    )
    out.append(f"| Whole job | {cell(results[0][0])} | {seconds(ours)} ({phases}) | | {mib(peak_rss(bench, 'whole', 0))} |")
    out.append(f"| | {cell(results[1][0])} | {seconds(huge)} | | {mib(peak_rss(bench, 'whole', 1))} |")
    for i, (name, median) in enumerate(results[2:], start=2):
        out.append(f"| | {cell(name)} | {seconds(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'whole', i))} |")
    pipe = results[2][1]
    targets.append((f"whole job vs {results[2][0]}", ours / pipe, huge / pipe, "<= 1.00", ours / pipe <= 1.0))
    whole_rss = peak_rss(bench, "whole", 0)
    worst = max(whole_rss or 0, unpack_rss or 0)
    targets.append(
        (f"peak memory vs package + largest entry + 32 MiB = {mib(bound)}", worst / bound,
         max(peak_rss(bench, "whole", 1) or 0, peak_rss(bench, "unpack", 1) or 0) / bound, "<= 1.00", worst <= bound)
    )

    grew = max(len(download_allocs) - 1, 0)
    shown = ", ".join(mib(s) for s in entry_allocs[:8]) + (", ..." if len(entry_allocs) > 8 else "")
    out += [
        "",
        f"Package buffer: {len(download_allocs)} allocation(s) of 1 MiB or more while downloading "
        f"({', '.join(mib(s) for s in download_allocs) or 'none'}), so it grew {grew} time(s) after its "
        f"reservation. Unpacking: {len(entry_allocs)} allocation(s) of 1 MiB or more ({shown or 'none'}).",
        "",
        "| Target | Measured | With 2 MiB pages | Wanted | Met |",
        "|---|---|---|---|---|",
    ]
    for name, value, with_huge, wanted, met in targets:
        out.append(f"| {cell(name)} | {value:.2f} | {with_huge:.2f} | {wanted} | {'yes' if met else 'no'} |")
    return "\n".join(out) + "\n"


def update_readme(readme, table):
    text = readme.read_text()
    section = (
        "## Performance\n\n"
        "`./tools/bench` (installs what it lacks, builds the `host-release` preset, generates a\n"
        "package in `build/bench/` and serves it from a local nginx over HTTPS) measures the\n"
        "package download and unpacking against curl, bsdtar, 7-Zip and unzip with hyperfine.\n"
        "The program holds the package and each entry whole in memory (the CRC-32 is checked before\n"
        "a file is written), so it touches about 260 MiB of fresh memory that streaming tools never\n"
        "touch; where that is expensive, as on the virtual machine measured here (the \"2 MiB pages\"\n"
        "rows show how much of our time it takes), the download and the whole job trail curl.\n"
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
