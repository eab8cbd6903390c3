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
    encoded = Path(f"{package}.gz").stat().st_size
    unpacked = sum(i.file_size for i in infos)
    largest = max(i.file_size for i in infos)
    bound = zipped + largest + SLACK
    gzip_bound = zipped + SLACK
    no_length_bound = zipped * 3 // 2 + SLACK
    rate = lambda t: f"{seconds(t)} ({zipped / MiB / t:.0f} MiB/s)"

    out = [
        f"Package: {mib(zipped)} zipped, {mib(unpacked)} in {len(infos)} entries, largest entry "
        f"{mib(largest)}; gzip-encoded {mib(encoded)}. Medians of {runs} runs after one warm-up, all in one "
        "run of the script. Ratio: our time / the peer's time (below 1: we are faster). Rates count "
        "the package's own bytes, also when the reply is gzip-encoded. \"2 MiB pages\": ours again "
        "with glibc's large allocations on transparent huge pages (`GLIBC_TUNABLES=glibc.malloc.hugetlb=1`), "
        "to show what the first touch of 4 KiB pages costs on this machine; not a setting of the program, "
        "which runs on Windows, so never the figure that counts. The downloads have no such row: the "
        "package lies in address space of its own, not in memory from malloc.",
        "",
        "| Task | Command | Median | Ratio | Peak memory |",
        "|---|---|---|---|---|",
    ]
    # (what, measured, with 2 MiB pages or None, wanted text, met) in plain words.
    targets = []

    def pages(value):
        return f"{value:.2f}" if value is not None else "-"

    # Download, plain reply with its length.
    results = hyperfine(bench, "download")
    ours = results[0][1]
    out.append(f"| Download | {cell(results[0][0])} (to memory) | {rate(ours)} | | {mib(peak_rss(bench, 'download', 0))} |")
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(f"| | {cell(name)} | {rate(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'download', i))} |")
    for name, median in results[1:]:
        targets.append((f"download throughput vs {name}", median / ours, None, ">= 0.90", median / ours >= 0.9))
    _, download_last = driver_stats(bench, "download", runs)

    # Download, gzip-encoded reply with its (encoded) length.
    results = hyperfine(bench, "gzip")
    ours, curl = results[0][1], results[1][1]
    gzip_rss = peak_rss(bench, "gzip", 0)
    out.append(f"| Download, gzip-encoded (gzip_static) | {cell(results[0][0])} (to memory) | {rate(ours)} | | {mib(gzip_rss)} |")
    out.append(f"| | {cell(results[1][0])} | {rate(curl)} | {ours / curl:.2f} | {mib(peak_rss(bench, 'gzip', 1))} |")
    targets.append((f"gzip-encoded download throughput vs {results[1][0]}", curl / ours, None, ">= 0.90", curl / ours >= 0.9))
    targets.append(
        (f"gzip-encoded download peak memory vs package + 32 MiB = {mib(gzip_bound)}", (gzip_rss or 0) / gzip_bound,
         None, "<= 1.00", gzip_rss is not None and gzip_rss <= gzip_bound)
    )
    _, gzip_last = driver_stats(bench, "gzip", runs)

    # Download without a length: chunked as it is, and gzip-encoded on the fly (the server's
    # compression sets that pace).
    results = hyperfine(bench, "chunked")
    no_length = []
    for task, (ours_i, peer_i, stats) in [("Download, chunked", (0, 2, "chunked")),
                                          ("Download, chunked, gzip on the fly", (1, 3, "gzip-fly"))]:
        (name, ours), (peer, median) = results[ours_i], results[peer_i]
        rss = peak_rss(bench, "chunked", ours_i)
        out.append(f"| {task} | {cell(name)} (to memory) | {rate(ours)} | | {mib(rss)} |")
        out.append(f"| | {cell(peer)} | {rate(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'chunked', peer_i))} |")
        targets.append(
            (f"{task.lower().replace('download, ', 'download ')}: peak memory vs 1.5 x package + 32 MiB = {mib(no_length_bound)}",
             (rss or 0) / no_length_bound, None, "<= 1.00", rss is not None and rss <= no_length_bound)
        )
        no_length.append((task, driver_stats(bench, stats, runs)[1]))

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

    # The Windows .exe under Wine: figures to show, no targets.
    wine_path = bench / "results" / "wine.json"
    if wine_path.exists():
        wine = json.loads(wine_path.read_text())
        out.append(
            f"| Windows .exe under Wine | download: from \"Checking for the latest version\" to \"Installing to\" | "
            f"{seconds(wine['download_s'])} (version query {seconds(wine['query_s'])}, package "
            f"{rate(wine['package_s'])}, stop run of the scripting shell {seconds(wine['stop_s'])}) | | |"
        )
        out.append(
            f"| | unpacking: from \"Installing to\" to \"Adding shortcuts\" | {seconds(wine['unpack_s'])} | | "
            f"{mib(wine['peak_rss'])} |"
        )

    def held(last):
        return (f"{mib(last['package_committed'])} of memory behind {mib(last['package_size'])} of package "
                f"({len([1 for phase, _ in last['large_allocations'] if phase == 'download'])} allocation(s) of "
                "1 MiB or more besides)")

    shown = ", ".join(mib(s) for s in entry_allocs[:8]) + (", ..." if len(entry_allocs) > 8 else "")
    out += [
        "",
        "Package buffer: address space reserved for the whole limit, memory committed 1 MiB at a time as "
        "the bytes arrive, so it never moves or grows by copying. At the end of the download, "
        f"plain reply: {held(download_last)}. Gzip-encoded reply: {held(gzip_last)}."
        + "".join(f" {task}: {held(last)}." for task, last in no_length)
        + f" Unpacking: {len(entry_allocs)} allocation(s) of 1 MiB or more ({shown or 'none'}).",
    ]
    short = [(task, last) for task, last in [("Download, gzip-encoded", gzip_last)] + no_length
             if last["package_size"] != zipped]
    for task, last in short:
        out.append(f"**{task}: the driver got {last['package_size']} bytes, not the package's {zipped}.**")
    if wine_path.exists():
        out += [
            "",
            "Windows .exe under Wine: the test build (which trusts the throwaway CA of the server's "
            "certificate) installs the same package from the same server; its phases lie between the "
            "moments its console lines arrive through a pipe, and its peak memory is its resident set's "
            "high-water mark once \"Adding shortcuts\" has appeared. Figures to show, not targets: Wine "
            "is not Windows.",
        ]
    out += [
        "",
        "| Target | Measured | With 2 MiB pages | Wanted | Met |",
        "|---|---|---|---|---|",
    ]
    for name, value, with_huge, wanted, met in targets:
        out.append(f"| {cell(name)} | {value:.2f} | {pages(with_huge)} | {wanted} | {'yes' if met else 'no'} |")
    met = [name for name, _, _, _, ok in targets if ok]
    missed = [name for name, _, _, _, ok in targets if not ok]
    out.append("")
    if not missed:
        out.append(f"All {len(targets)} targets are met.")
    else:
        out.append(f"{len(met)} of {len(targets)} targets are met. Met: {'; '.join(met) or 'none'}. "
                   f"Not met: {'; '.join(missed)}.")
    return "\n".join(out) + "\n"


def update_readme(readme, table):
    text = readme.read_text()
    section = (
        "## Performance\n\n"
        "`./tools/bench` (installs what it lacks, builds the `host-release` and `windows-test`\n"
        "presets, generates a package in `build/bench/` and serves it from a local nginx over HTTPS)\n"
        "measures the package download and unpacking against curl, bsdtar, 7-Zip and unzip with\n"
        "hyperfine: the download as a plain reply, gzip-encoded from a `.gz` beside the package, and\n"
        "without a length (chunked). Then the `.exe` installs the same package from the same server\n"
        "under Wine. The program holds the package and each entry whole in memory (the CRC-32 is\n"
        "checked before a file is written), so it touches about 260 MiB of fresh memory that\n"
        "streaming tools never touch; the \"2 MiB pages\" rows show how much of our time that takes\n"
        "on the virtual machine measured here. It is not part of the CI run.\n"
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
