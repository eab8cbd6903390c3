"""Run from a downloads folder full of planted files, and with LOCALAPPDATA values that cmd
would read as commands or variables: nothing planted or injected runs, the console title is
still set, and the uninstall removes exactly the install folder once the program has ended."""
import os
import pty
import select
import subprocess
import time

import harness
from output import BANNER, CHECKING, FAREWELL, PROMPT, report

PLANTED_LOG = harness.DRIVE_C / "planted-log.txt"
# Names that a lookup in the current folder (or the folder cmd starts in) would find before
# the system's own programs and built-in commands.
PLANTED_PROGRAMS = ["title Vexlo Connect Setup.exe", "ping.exe"]
PLANTED_SCRIPTS = ["title Vexlo Connect Setup.bat", "title Vexlo Connect Setup.cmd", "ping.bat", "ping.cmd"]
TITLE_SEQUENCE = b"\x1b]0;Vexlo Connect Setup\x07"


class CmdSafety(harness.WineTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.setup_bytes = (cls.wine.bin / "VexloConnectSetup.exe").read_bytes()
        cls.planted_bytes = (cls.wine.bin / "planted.exe").read_bytes()

    def setUp(self):
        super().setUp()
        PLANTED_LOG.unlink(missing_ok=True)
        self.addCleanup(PLANTED_LOG.unlink, missing_ok=True)
        self.downloads = self.dir / "Downloads"
        self.downloads.mkdir()
        self.downloads_win = self.dir_win + r"\Downloads"
        self.plant(self.downloads)

    def plant(self, folder):
        for name in PLANTED_PROGRAMS:
            (folder / name).write_bytes(self.planted_bytes)
        for name in PLANTED_SCRIPTS:
            (folder / name).write_bytes(b"@echo %~f0>> C:\\planted-log.txt\r\n")

    def planted_runs(self):
        return PLANTED_LOG.read_text("utf-8", "replace") if PLANTED_LOG.exists() else ""

    def test_the_planted_files_run_when_cmd_looks_in_the_current_folder(self):
        # The control: these files are live, so their silence below means something.
        self.wine.run(["/c", "title Vexlo Connect Setup"], program=r"C:\windows\system32\cmd.exe",
                      cwd=self.downloads_win)
        self.wine.run(["/c", "ping -n 1 127.0.0.1"], program=r"C:\windows\system32\cmd.exe",
                      cwd=self.downloads_win)
        runs = self.planted_runs()
        self.assertIn("title Vexlo Connect Setup", runs)
        self.assertIn("ping", runs)

    def test_no_planted_file_runs_and_the_output_is_unchanged_on_both_roads(self):
        cases = [
            ("install road", ["--server", ""], b"",
             BANNER + CHECKING + report("couldn't reach  (bad uri: /api/app-version is missing scheme)"), 1),
            ("declined uninstall", ["--uninstall"], b"n\n", BANNER + PROMPT + b"  Nothing changed.\n", 0),
        ]
        for name, args, stdin, stdout, code in cases:
            for program in (self.wine.setup, self.wine.product):
                with self.subTest(name, program=program):
                    r = self.wine.run(args, program=program, stdin=stdin, cwd=self.downloads_win,
                                      env={"LOCALAPPDATA": self.dir_win})
                    self.assertEqual(r.stdout, stdout)
                    self.assertEqual(r.code, code)
                    self.assertEqual(self.planted_runs(), "")

    def run_in_terminal(self, args, cwd):
        """Runs the setup program on a console of its own that Wine shows on a pseudo-terminal;
        returns everything written to the terminal, escape sequences included."""
        master, slave = pty.openpty()
        command = ["wine", self.wine.launch, "--cwd", cwd, "--stdin-closed", "--", self.wine.setup] + args
        proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=harness.wine_env())
        os.close(slave)
        out = b""
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # every writer has gone
                        break
                    if not chunk:
                        break
                    out += chunk
                elif proc.poll() is not None:
                    break
        finally:
            os.close(master)
            proc.wait(timeout=60)
        return out

    def test_the_console_title_is_set_without_running_anything(self):
        out = self.run_in_terminal(["--uninstall"], self.downloads_win)
        self.assertIn(TITLE_SEQUENCE, out)
        self.assertIn(b"Nothing changed.", out)
        self.assertEqual(self.planted_runs(), "")

    def test_uninstall_removes_exactly_the_install_folder(self):
        h = self.dir_win
        decoy = self.dir / "decoy"
        # (name, LOCALAPPDATA (None: unset), extra variables, the program's current folder)
        cases = [
            ("started inside the install folder", h + r"\local", {}, "inside"),
            # cmd would remove ...\victim, then run the rest as commands.
            ("double quote", h + r'\victim" & echo injected> "' + h + r'\marker.txt" & rem "', {},
             "downloads"),
            # With delayed or percent expansion, cmd would remove ...\decoy\Programs\Vexlo Connect.
            ("exclamation marks", h + r"\!D!", {"D": "decoy"}, "downloads"),
            ("percent signs", h + r"\%D%", {"D": "decoy"}, "downloads"),
            ("carets", h + r"\a^b^^c^", {}, "downloads"),
            ("ampersands", h + r"\a & mkdir marker.txt & b", {}, "downloads"),
            ("trailing backslash", h + "\\local\\", {}, "downloads"),
            ("unset: below the current folder", None, {}, "downloads"),
        ]
        for name, local, extra, start in cases:
            with self.subTest(name):
                base = self.downloads_win if local is None else local
                folder_win = base.rstrip("\\") + r"\Programs\Vexlo Connect"
                # A folder name can't hold a double quote: that install folder can't exist.
                can_exist = '"' not in folder_win
                neighbours = [decoy / "Programs" / "Vexlo Connect", self.dir / "victim"]
                if can_exist:
                    folder = harness.host(folder_win)
                    programs = folder.parent
                    (folder / "res" / "icons").mkdir(parents=True)
                    (folder / "vexlo_connect.exe").write_bytes(b"app")
                    (folder / "res" / "icons" / "app.ico").write_bytes(b"icon")
                    (folder / "Uninstall Vexlo Connect.exe").write_bytes(self.setup_bytes)
                    # The interpreter starts in the folder above: plant there as well.
                    self.plant(programs)
                    if start == "inside":
                        self.plant(folder / "res")
                    neighbours += [programs / "Other App", programs / "Vexlo Connect Beta",
                                   programs.parent / "Keep"]
                for neighbour in neighbours:
                    neighbour.mkdir(parents=True, exist_ok=True)
                    (neighbour / "keep.txt").write_bytes(b"keep")
                env = dict(extra)
                unset = []
                if local is None:
                    unset = ["LOCALAPPDATA"]
                else:
                    env["LOCALAPPDATA"] = local
                # As the uninstall entry starts it: the copy inside the install folder.
                program = folder_win + r"\Uninstall Vexlo Connect.exe" if can_exist else self.wine.setup
                cwd = folder_win + r"\res" if start == "inside" else self.downloads_win

                started = time.monotonic()
                r = self.wine.run(["--uninstall", "--quiet"], program=program, env=env, unset=unset, cwd=cwd)
                ended = time.monotonic()
                self.assertEqual(r.stdout, BANNER + FAREWELL)
                self.assertEqual(r.code, 0)
                self.assertGreater(ended - started, 2)
                if can_exist:
                    # The removal waits for the program's end, with margin.
                    self.assertTrue(folder.exists())
                    while folder.exists() and time.monotonic() - ended < 15:
                        time.sleep(0.1)
                    self.assertFalse(folder.exists())
                    self.assertGreater(time.monotonic() - ended, 1)
                else:
                    time.sleep(4)  # longer than a removal, had one started, would take
                for neighbour in neighbours:
                    self.assertEqual((neighbour / "keep.txt").read_bytes(), b"keep", neighbour)
                self.assertEqual(self.planted_runs(), "")
                self.assertEqual(list(self.dir.rglob("marker.txt")), [])


if __name__ == "__main__":
    harness.main()
