"""Runs the Windows build under Wine, in a test prefix of its own.

The prefix (build/wine-prefix) is made once and kept: wineboot, then made self-contained, so
that nothing a test program does (rmdir /s, shortcuts) can reach the host's files. Programs
run from inside its drive C:, started through launch.exe so that the test decides the
environment (LOCALAPPDATA, APPDATA, USERPROFILE set, unset, empty or not Unicode), the
working folder and standard input; standard output comes back as exact bytes. Each suite is
a WineTest: one Wine for the suite, a fresh folder for each test.
"""
import dataclasses
import fcntl
import filecmp
import itertools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from output import bar_line

ROOT = pathlib.Path(os.environ.get("SETUP_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
BUILD = pathlib.Path(os.environ.get("SETUP_BUILD_ROOT") or ROOT / "build")
PREFIX = BUILD / "wine-prefix"
DRIVE_C = PREFIX / "drive_c"
TEST_BUILD = BUILD / "windows-test"
PRODUCT_BUILD = BUILD / "windows"
# The uninstall entry the program writes.
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VexloConnect"

_counter = itertools.count()
START_MENU = "roaming/Microsoft/Windows/Start Menu/Programs"


@dataclasses.dataclass
class UserFolders:
    """One test user's folders: host paths, Windows paths and the environment naming them."""
    home: pathlib.Path
    home_win: str
    env: dict
    folder: pathlib.Path       # the install folder
    folder_win: str
    start_menu: pathlib.Path   # the two shortcut files
    desktop: pathlib.Path


def wine_env():
    env = dict(os.environ)
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d", DISPLAY="")
    return env


def win(path):
    """The Windows path of a file inside the prefix's drive C:."""
    rel = pathlib.Path(path).resolve().relative_to(DRIVE_C.resolve())
    return "C:\\" + str(rel).replace("/", "\\") if str(rel) != "." else "C:\\"


def host(windows_path):
    """The host path of a C: path."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    rest = windows_path[3:].replace("\\", "/")
    # Wine's drive C: is case-insensitive; find existing parts case-insensitively.
    path = DRIVE_C
    for part in [p for p in rest.split("/") if p]:
        candidate = path / part
        if not candidate.exists() and path.is_dir():
            for child in path.iterdir():
                if child.name.lower() == part.lower():
                    candidate = child
                    break
        path = candidate
    return path


def wait_until(condition, seconds=10):
    """Polls condition() every 0.1 s until it holds or the time is up; its last answer."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            return condition()
        time.sleep(0.1)
    return True


def _make_prefix():
    BUILD.mkdir(parents=True, exist_ok=True)
    with open(BUILD / "wine-prefix.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (PREFIX / ".ready").exists():
            return
        if PREFIX.exists():
            shutil.rmtree(PREFIX)
        subprocess.run(["wine", "wineboot", "-i"], env=wine_env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=wine_env(), check=False)
        # Self-contained: the user folders that point into the host's home become real
        # folders, and the drive that is the whole host file system goes.
        for user in (DRIVE_C / "users").iterdir():
            for child in list(user.iterdir()) if user.is_dir() else []:
                if child.is_symlink():
                    child.unlink()
                    child.mkdir()
        for drive in (PREFIX / "dosdevices").iterdir():
            if drive.name.lower() not in ("c:",):
                drive.unlink()
        (PREFIX / ".ready").touch()


def _install(src, dest):
    """Copies src to dest unless equal; by rename, so a running copy is never rewritten."""
    src, dest = pathlib.Path(src), pathlib.Path(dest)
    if not src.exists():
        return False
    if dest.exists() and filecmp.cmp(src, dest, shallow=False):
        return True
    dest.parent.mkdir(parents=True, exist_ok=True)
    tmp = dest.with_name(dest.name + f".{os.getpid()}.tmp")
    shutil.copyfile(src, tmp)
    os.replace(tmp, dest)
    return True


class Result:
    """A finished run: its standard output, exit code and timing, and Wine's trace if asked for."""

    def __init__(self, stdout, code, growth, seconds, trace):
        self.stdout = stdout
        self.code = code
        self.seconds = seconds  # from the start of the run to its end
        self.trace = trace
        self._growth = growth   # (seconds from the start, length of the output by then)

    def seen_at(self, text):
        """Seconds from the start until the output first held text (found by polling every 10 ms)."""
        end = self.stdout.index(text) + len(text)
        return next(at for at, length in self._growth if length >= end)

    def __repr__(self):
        return f"Result(code={self.code}, stdout={self.stdout!r})"


class Wine:
    """The test prefix with the programs under test in C:\\vexlo-test\\bin."""

    def __init__(self):
        if not (TEST_BUILD / "VexloConnectSetup.exe").exists():
            raise RuntimeError(f"build {TEST_BUILD} first (cmake --build --preset windows-test)")
        _make_prefix()
        # A wineserver of our own, with no inherited output, so no test waits on it.
        subprocess.run(["wineserver", "-p5"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(BUILD / "wine-prefix.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.bin = DRIVE_C / "vexlo-test" / "bin"
            _install(TEST_BUILD / "VexloConnectSetup.exe", self.bin / "VexloConnectSetup.exe")
            _install(PRODUCT_BUILD / "VexloConnectSetup.exe", self.bin / "product" / "VexloConnectSetup.exe")
            programs = TEST_BUILD / "test-programs"
            for exe in programs.glob("*.exe") if programs.exists() else []:
                _install(exe, self.bin / exe.name)
            # The system's scripting shell is an empty stub under Wine: ours stands in.
            _install(programs / "powershell.exe",
                     DRIVE_C / "windows" / "system32" / "WindowsPowerShell" / "v1.0" / "powershell.exe")
        self.setup = win(self.bin / "VexloConnectSetup.exe")
        self.product = win(self.bin / "product" / "VexloConnectSetup.exe")
        self.launch = win(self.bin / "launch.exe")

    def new_dir(self, name):
        """A fresh, empty folder inside drive C:, as (host path, Windows path)."""
        path = DRIVE_C / "t" / f"{name}-{os.getpid()}-{next(_counter)}"
        if path.exists():
            shutil.rmtree(path)
        path.mkdir(parents=True)
        return path, win(path)

    def new_user(self, name):
        """A fresh user's folders: LOCALAPPDATA, APPDATA and USERPROFILE below one new folder,
        with the Start menu's Programs folder and the desktop in place."""
        home, home_win = self.new_dir(name)
        for sub in ["local", START_MENU, "profile/Desktop"]:
            (home / sub).mkdir(parents=True)
        return UserFolders(
            home=home, home_win=home_win,
            env={"LOCALAPPDATA": home_win + r"\local", "APPDATA": home_win + r"\roaming",
                 "USERPROFILE": home_win + r"\profile"},
            folder=home / "local/Programs/Vexlo Connect",
            folder_win=home_win + r"\local\Programs\Vexlo Connect",
            start_menu=home / START_MENU / "Vexlo Connect.lnk",
            desktop=home / "profile/Desktop/Vexlo Connect.lnk")

    def run(self, args=(), program=None, env=None, unset=(), surrogate=(), stdin=b"", cwd=None,
            raw=None, timeout=120, trace=None, native_first=()):
        """Runs program (the test build of the setup program by default) with args.

        env: names to set (an empty text sets the variable empty); unset: names to remove;
        surrogate: names set to a value holding an unpaired surrogate; cwd: the working
        folder (C:\\vexlo-test by default); stdin: bytes, or None for no standard input at
        all; raw: the whole command line instead of quoted args; trace: Wine debug channels
        (WINEDEBUG, e.g. "trace+file") whose output comes back as the result's trace;
        native_first: DLL names that Wine looks for as files first, as Windows does for every
        DLL outside its KnownDLLs list, instead of taking its own built-in copy.
        """
        options = []
        for name, value in (env or {}).items():
            options += ["--set", f"{name}={value}"]
        for name in unset:
            options += ["--unset", name]
        for name in surrogate:
            options += ["--set-surrogate", name]
        options += ["--cwd", cwd or win(self.bin.parent)]
        if raw is not None:
            options += ["--raw", raw]
        if stdin is None:
            options += ["--stdin-closed"]
        command = ["wine", self.launch] + options + ["--", program or self.setup] + list(args)
        environment = wine_env()
        if trace:
            environment["WINEDEBUG"] = trace
        if native_first:
            environment["WINEDLLOVERRIDES"] += ";" + ",".join(native_first) + "=n,b"
        # Files, not pipes: a program that the setup program starts (the app) inherits its
        # standard streams and outlives it, so a pipe would never report its end. The output
        # file is watched while the program runs, so that a test can time what it prints.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as inp, \
                tempfile.TemporaryFile() as err:
            inp.write(stdin or b"")
            inp.seek(0)
            started = time.monotonic()
            proc = subprocess.Popen(command, stdin=inp if stdin is not None else subprocess.DEVNULL,
                                    stdout=out, stderr=err if trace else subprocess.DEVNULL, env=environment)
            growth = []
            while True:
                code = proc.poll()
                now = time.monotonic() - started
                size = os.fstat(out.fileno()).st_size
                if not growth or size > growth[-1][1]:
                    growth.append((now, size))
                if code is not None:
                    break
                if now > timeout:
                    proc.kill()
                    proc.wait()
                    raise subprocess.TimeoutExpired(command, timeout)
                time.sleep(0.01)
            out.seek(0)
            err.seek(0)
            return Result(out.read(), code, growth, now, err.read().decode("utf-8", "replace"))

    def wine(self, args, timeout=120):
        """Runs a Wine command (reg, cmd, …) and returns its standard output as text."""
        proc = subprocess.run(["wine"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, env=wine_env(), timeout=timeout)
        return proc.stdout.decode("utf-8", "replace")

    def reg_query(self, key=UNINSTALL_KEY):
        return self.wine(["reg", "query", key])

    def reg_values(self, key=UNINSTALL_KEY):
        """The key's values as reg lists them: {name: (type, data)}, empty when there is no key."""
        values = {}
        for line in self.reg_query(key).splitlines():
            m = re.match(r"\s+(\S+)\s+(REG_SZ|REG_DWORD)\s*(.*)$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def delete_key(self, key=UNINSTALL_KEY):
        self.wine(["reg", "delete", key, "/f"])


class WineTest(unittest.TestCase):
    """A suite of runs under Wine. The suite starts Wine once; each test gets a fresh, empty
    folder of its own inside drive C: (self.dir, self.dir_win), removed when it ends.

    A suite that sets fresh_user gets that folder as a new user's (self.user, see new_user):
    the uninstall entry is deleted before each test, and a quiet uninstall follows it, which
    also closes an app that the test left running.
    """
    fresh_user = False

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine()
        cls.app = (cls.wine.bin / "vexlo_connect.exe").read_bytes()  # the stand-in app

    def setUp(self):
        name = self.id().split(".")[-1]
        if self.fresh_user:
            self.wine.delete_key()
            self.user = self.wine.new_user(name)
            self.dir, self.dir_win = self.user.home, self.user.home_win
        else:
            self.dir, self.dir_win = self.wine.new_dir(name)
        # Cleanups run last first: the uninstall, then the folder's removal.
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        if self.fresh_user:
            self.addCleanup(self.wine.run, ["--uninstall", "--quiet"], env=self.user.env)

    def split_download(self, stdout, expected_head):
        """Checks the head and the download's progress bytes, which end on one 100% line;
        returns what follows them."""
        self.assertTrue(stdout.startswith(expected_head), stdout[:600])
        rest = stdout[len(expected_head):]
        match = re.match(rb"((?:\r  Downloading \[[^\]]*\] +\d+%)+)\n", rest)
        self.assertIsNotNone(match, rest[:300])
        percents = [int(p) for p in re.findall(rb"(\d+)%", match.group(1))]
        self.assertEqual(percents, sorted(set(percents)))
        self.assertEqual(percents[-1], 100)
        self.assertEqual(match.group(1), b"".join(bar_line("Downloading", p) for p in percents))
        return rest[match.end():]


def main():
    """Runs the calling test module's tests; exits non-zero on failure, and with 77 (skipped)
    when a build the tests run is absent."""
    for build in (TEST_BUILD, PRODUCT_BUILD):
        if not (build / "VexloConnectSetup.exe").exists():
            preset = build.name
            print(f"skipped: {build} is not built (cmake --preset {preset} && cmake --build --preset {preset})")
            sys.exit(77)
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
