"""Times the Windows .exe under Wine installing the benchmark package from the benchmark server.

    wine_install.py BASE_URL RUNS OUT.json

One warm-up run, then RUNS timed ones, each into fresh user folders in the test prefix
(tests/wine/harness.py: the test build, which trusts the throwaway CA of the server's
certificate, and the stand-in for the scripting shell). The program's standard output comes
through a pipe whose bytes are stamped with the time they arrive; its phases lie between the
moments given lines appear. Its peak memory is the high-water mark of its resident set,
read from /proc once "Adding shortcuts" has appeared.

The package's app is not a real program, so starting it at the end fails; that comes after
every moment measured here.
"""
import json
import os
import pathlib
import select
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "wine"))
import harness  # noqa: E402

# The lines whose first appearance is stamped, by name.
MARKS = {
    "checking": b"Checking for the latest version",
    "latest": b"Latest version:",
    "downloading": b"Downloading",
    "installing": b"Installing to",
    "shortcuts": b"Adding shortcuts",
}
EXE_NAME = "VexloConnectSetup.exe"


def setup_pid(server):
    """The Unix process of the setup program run against `server` (Wine names it by its .exe)."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        # launch.exe names the program among its own arguments: the program's is the first.
        if args[0].endswith(EXE_NAME.encode()) and server.encode() in args:
            return int(entry.name)
    return None


def peak_rss(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def one_run(wine, server, timeout=300):
    home, home_win = wine.new_dir("bench")
    for sub in ["local", "roaming/Microsoft/Windows/Start Menu/Programs", "profile/Desktop"]:
        (home / sub).mkdir(parents=True, exist_ok=True)
    env = {"LOCALAPPDATA": home_win + r"\local", "APPDATA": home_win + r"\roaming",
           "USERPROFILE": home_win + r"\profile"}
    options = []
    for name, value in env.items():
        options += ["--set", f"{name}={value}"]
    options += ["--cwd", harness.win(wine.bin.parent)]
    command = ["wine", wine.launch] + options + ["--", wine.setup, "--server", server]

    # The app that the program starts at the end would inherit the pipe: the run ends when
    # the program does, not when the pipe does.
    start = time.monotonic()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=harness.wine_env())
    fd = proc.stdout.fileno()
    output = b""
    stamps = {}
    pid = None
    peak = None
    open_pipe = True
    deadline = start + timeout
    while True:
        now = time.monotonic()
        if now > deadline:
            proc.kill()
            raise RuntimeError(f"the setup program ran longer than {timeout} s: {output!r}")
        if open_pipe and select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                open_pipe = False
                continue
            output += chunk
            for name, text in MARKS.items():
                if name not in stamps and text in output:
                    stamps[name] = now - start
            # The progress line ends once the whole body is read.
            if "downloading" in stamps and "downloaded" not in stamps:
                if output.find(b"\n", output.find(MARKS["downloading"])) >= 0:
                    stamps["downloaded"] = now - start
            if pid is None and "checking" in stamps:
                pid = setup_pid(server)
            if "shortcuts" in stamps and peak is None and pid is not None:
                peak = peak_rss(pid)
            continue
        if proc.poll() is not None:
            # What is still in the pipe.
            while open_pipe and select.select([fd], [], [], 0)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                output += chunk
            break
        if not open_pipe:
            time.sleep(0.01)
    proc.stdout.close()
    missing = [name for name in list(MARKS) + ["downloaded"] if name not in stamps]
    if missing:
        raise RuntimeError(f"no {', '.join(missing)} in the output: {output.decode('utf-8', 'replace')}")
    end_of_download = output.find(b"\n", output.find(MARKS["downloading"]))
    shutil.rmtree(home, ignore_errors=True)
    return {
        "stamps": stamps,
        "peak_rss": peak,
        "output_tail": output[end_of_download + 1 :].decode("utf-8", "replace"),
    }


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    server, runs, out = sys.argv[1], int(sys.argv[2]), pathlib.Path(sys.argv[3])
    wine = harness.Wine()
    # Each run stops a running copy first: a leftover one from an earlier run is a different
    # install folder, so it stays; the runs share nothing but the prefix.
    results = [one_run(wine, server) for _ in range(runs + 1)][1:]

    def median(a, b):
        return statistics.median(r["stamps"][b] - r["stamps"][a] for r in results)

    summary = {
        "runs": results,
        "download_s": median("checking", "installing"),
        "query_s": median("checking", "latest"),
        "package_s": median("latest", "downloaded"),
        "stop_s": median("downloaded", "installing"),
        "unpack_s": median("installing", "shortcuts"),
        "peak_rss": max((r["peak_rss"] or 0) for r in results) or None,
    }
    out.write_text(json.dumps(summary, indent=1))
    print(f"wine: download {summary['download_s']:.3f} s, unpacking {summary['unpack_s']:.3f} s")


if __name__ == "__main__":
    main()
