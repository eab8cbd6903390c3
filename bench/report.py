"""The table of ./tools/bench, from hyperfine's exports, /usr/bin/time -v and the driver's stats
(the probe's touch of fresh memory among them).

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


def touch_probe(bench, name, runs):
    """The probe's medians: the touch, and giving the pages back; and the bytes it touched."""
    timed, _ = driver_stats(bench, name, runs)
    return {
        "touch_s": statistics.median(line["touch_s"] for line in timed),
        "release_s": statistics.median(line["release_s"] for line in timed),
        "size": sum(timed[0]["sizes"]),
    }


def per_mib(probe):
    return f"{probe['touch_s'] * 1000 / (probe['size'] / MiB):.2f} ms per MiB"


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

    # The probe: fresh memory of the package's size, of the largest entry's, and of both.
    probes = [touch_probe(bench, name, runs) for name in ("touch-package", "touch-entry", "touch-both")]
    touch_package, touch_entry, touch_both = (probe["touch_s"] for probe in probes)

    out = [
        f"Package: {mib(zipped)} zipped, {mib(unpacked)} in {len(infos)} entries, largest entry "
        f"{mib(largest)}; gzip-encoded {mib(encoded)}. Medians of {runs} runs after one warm-up, all in one "
        "run of the script. Ratio: our time / the peer's time (below 1: we are faster). Rates count "
        "the package's own bytes, also when the reply is gzip-encoded.",
        "",
        f"Touch of fresh memory on this machine: {seconds(touch_package)} for the package's size, "
        f"{seconds(touch_entry)} for the largest entry's, {seconds(touch_both)} for both ({per_mib(probes[2])}). "
        "The program holds the package, and each entry, whole in memory; streaming tools never do. So "
        "the time targets count that touch beside the peer's time. The probe maps fresh pages from the "
        "system and writes each once; giving them back afterwards is not counted (the program pays it at "
        "its exit; the peers have nothing to give back).",
        "",
        "| Task | Command | Median | Ratio | Peak memory |",
        "|---|---|---|---|---|",
    ]
    # Time targets count the touch beside the peer's time; the plain ratio is shown beside them.
    time_targets = []
    memory_targets = []

    def time_target(what, ours, peer, touch, touched, throughput=False):
        if throughput:  # ours at least 0.9 x the peer's rate with the touch: (peer + touch) / ours
            plain, measured, wanted = peer / ours, (peer + touch) / ours, ">= 0.90"
            met = measured >= 0.9
        else:  # ours no slower than the peer with the touch: ours / (peer + touch)
            plain, measured, wanted = ours / peer, ours / (peer + touch), "<= 1.00"
            met = measured <= 1.0
        time_targets.append({"what": what, "ours": ours, "peer": peer, "touch": touch, "touched": touched,
                             "plain": plain, "measured": measured, "wanted": wanted, "met": met})

    def memory_target(what, peak, bound):
        memory_targets.append({"what": what, "peak": peak, "bound": bound,
                               "measured": (peak or 0) / bound, "met": peak is not None and peak <= bound})

    # The probe: the driver's own measure of the touch, without the process around it.
    for i, ((name, _), probe) in enumerate(zip(hyperfine(bench, "touch"), probes)):
        task = " Touch of fresh memory (probe) " if i == 0 else " "
        out.append(f"|{task}| {cell(name)}, {mib(probe['size'])} | {seconds(probe['touch_s'])} ({per_mib(probe)}; "
                   f"giving back {seconds(probe['release_s'])}) | | {mib(peak_rss(bench, 'touch', i))} |")

    # Download, plain reply with its length.
    results = hyperfine(bench, "download")
    ours = results[0][1]
    out.append(f"| Download | {cell(results[0][0])} (to memory) | {rate(ours)} | | {mib(peak_rss(bench, 'download', 0))} |")
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(f"| | {cell(name)} | {rate(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'download', i))} |")
    for name, median in results[1:]:
        time_target(f"download throughput vs {name}", ours, median, touch_package, "the package", throughput=True)
    _, download_last = driver_stats(bench, "download", runs)

    # Download, gzip-encoded reply with its (encoded) length.
    results = hyperfine(bench, "gzip")
    ours, curl = results[0][1], results[1][1]
    gzip_rss = peak_rss(bench, "gzip", 0)
    out.append(f"| Download, gzip-encoded (gzip_static) | {cell(results[0][0])} (to memory) | {rate(ours)} | | {mib(gzip_rss)} |")
    out.append(f"| | {cell(results[1][0])} | {rate(curl)} | {ours / curl:.2f} | {mib(peak_rss(bench, 'gzip', 1))} |")
    time_target(f"gzip-encoded download throughput vs {results[1][0]}", ours, curl, touch_package, "the package",
                throughput=True)
    memory_target("gzip-encoded download: peak memory vs package + 32 MiB", gzip_rss, gzip_bound)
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
        memory_target(f"{task.lower().replace('download, ', 'download ')}: peak memory vs 1.5 x package + 32 MiB",
                      rss, no_length_bound)
        no_length.append((task, driver_stats(bench, stats, runs)[1]))

    # Unpack: our time is the driver's own measure of extract_package; the file is read first.
    results = hyperfine(bench, "unpack")
    timed, last = driver_stats(bench, "unpack", runs)
    ours = statistics.median(line["unpack_s"] for line in timed)
    read = statistics.median(line["read_s"] for line in timed)
    out.append(f"| Unpack | {cell(results[0][0])}, unpacking only | {seconds(ours)} | | |")
    out.append(
        f"| | {cell(results[0][0])}, whole process (reading the file: {seconds(read)}) | "
        f"{seconds(results[0][1])} | | {mib(peak_rss(bench, 'unpack', 0))} |"
    )
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(f"| | {cell(name)} | {seconds(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'unpack', i))} |")
    time_target(f"unpack time vs {results[1][0]} (plain: 0.75 the aim)", ours, results[1][1], touch_entry,
                "the largest entry")
    entry_allocs = [size for phase, size in last["large_allocations"] if phase == "unpack"]
    unpack_rss = peak_rss(bench, "unpack", 0)

    # Whole job.
    results = hyperfine(bench, "whole")
    timed, _ = driver_stats(bench, "install", runs)
    ours = results[0][1]
    phases = (
        f"download {seconds(statistics.median(l['download_s'] for l in timed))}, "
        f"unpacking {seconds(statistics.median(l['unpack_s'] for l in timed))}"
    )
    out.append(f"| Whole job | {cell(results[0][0])} | {seconds(ours)} ({phases}) | | {mib(peak_rss(bench, 'whole', 0))} |")
    for i, (name, median) in enumerate(results[1:], start=1):
        out.append(f"| | {cell(name)} | {seconds(median)} | {ours / median:.2f} | {mib(peak_rss(bench, 'whole', i))} |")
    time_target(f"whole job vs {results[1][0]}", ours, results[1][1], touch_both, "both")
    whole_rss = peak_rss(bench, "whole", 0)
    worst = None if whole_rss is None or unpack_rss is None else max(whole_rss, unpack_rss)
    memory_target("unpacking and whole job: peak memory vs package + largest entry + 32 MiB", worst, bound)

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
    yes = lambda met: "yes" if met else "no"
    out += [
        "",
        "Time targets. A download's rate is at least 0.9 times the peer's with the touch of the package "
        "beside it: (peer + touch) / ours >= 0.90. Unpacking and the whole job take no longer than the "
        "peer with the touch of the largest entry, or of both, beside it: ours / (peer + touch) <= 1.00. "
        "Plain: the same ratio without the touch.",
        "",
        "| Time target | Ours | Peer | Touch of fresh memory | Plain | Measured | Wanted | Met |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for t in time_targets:
        out.append(f"| {cell(t['what'])} | {seconds(t['ours'])} | {seconds(t['peer'])} | {seconds(t['touch'])} "
                   f"({t['touched']}) | {t['plain']:.2f} | {t['measured']:.2f} | {t['wanted']} | {yes(t['met'])} |")
    out += [
        "",
        "| Memory target | Peak | Bound | Measured | Wanted | Met |",
        "|---|---|---|---|---|---|",
    ]
    for t in memory_targets:
        out.append(f"| {cell(t['what'])} | {mib(t['peak'])} | {mib(t['bound'])} | {t['measured']:.2f} | <= 1.00 | "
                   f"{yes(t['met'])} |")
    targets = [(t["what"], t["met"]) for t in time_targets + memory_targets]
    met = [name for name, ok in targets if ok]
    missed = [name for name, ok in targets if not ok]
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
        "streaming tools never touch. What that costs differs from machine to machine, so a probe in\n"
        "the same run times it, and the time targets count it beside the peer's time; the plain\n"
        "ratios stand beside them. It is not part of the CI run.\n"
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
