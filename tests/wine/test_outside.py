"""The parts that run outside programs, called directly under Wine through outside_driver.exe:
capturing a program's output, closing the running app and writing shortcuts through the
scripting shell (our stand-in, which logs every command line it receives), the uninstall entry
through the system's registry tool, and the install folder's size."""
import shutil

import harness

SHELL = '"C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe"'
STOP_SCRIPT = ("$p=Get-Process vexlo_connect -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '{}' }; "
               "if ($p) { $p | Stop-Process -Force; 'closed' }")
SHORTCUT_SCRIPT = ("$s=(New-Object -ComObject WScript.Shell).CreateShortcut('{}');$s.TargetPath='{}';"
                   "$s.WorkingDirectory='{}';$s.IconLocation='{},0';$s.Description='Vexlo Connect';$s.Save()")
SHELL_LOG = harness.DRIVE_C / "powershell-log.txt"


def fill(template, *texts):
    parts = template.split("{}")
    assert len(parts) == len(texts) + 1
    return parts[0] + "".join(text + part for text, part in zip(texts, parts[1:]))


def escaped(text):
    for quote in "'\u2018\u2019\u201a\u201b":
        text = text.replace(quote, quote * 2)
    return text


def stop_line(app_path):
    return SHELL + ' -NoProfile -Command "' + fill(STOP_SCRIPT, escaped(app_path)) + '"'


def shortcut_line(shortcut, target, folder):
    script = fill(SHORTCUT_SCRIPT, escaped(shortcut), escaped(target), escaped(folder), escaped(target))
    return SHELL + ' -NoProfile -ExecutionPolicy Bypass -Command "' + script + '"'


class Outside(harness.WineTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.driver = harness.win(cls.wine.bin / "outside_driver.exe")

    def drive(self, *ops, cwd=None):
        """Runs the driver; returns its lines and the shell's command lines meanwhile."""
        before = SHELL_LOG.read_bytes() if SHELL_LOG.exists() else b""
        r = self.wine.run(list(ops), program=self.driver, cwd=cwd)
        self.assertEqual(r.code, 0, r)
        after = SHELL_LOG.read_bytes() if SHELL_LOG.exists() else b""
        self.assertTrue(after.startswith(before))
        return r.stdout.decode("utf-8").splitlines(), after[len(before):].decode("utf-8").splitlines()

    def app_copy(self, *parts):
        folder = self.dir.joinpath(*parts)
        folder.mkdir(parents=True)
        shutil.copyfile(self.wine.bin / "vexlo_connect.exe", folder / "vexlo_connect.exe")
        return folder, harness.win(folder)

    def test_uninstall_entry_and_folder_size(self):
        self.wine.delete_key()
        folder = self.dir / "Vexlo Connect"
        (folder / "nested" / "deeper").mkdir(parents=True)
        (folder / "nested" / "empty").mkdir()
        (folder / "vexlo_connect.exe").write_bytes(b"a" * 1500)
        (folder / "hidden.dat").write_bytes(b"h" * 700)
        (folder / ".dotfile").write_bytes(b"d" * 300)
        (folder / "nested" / "日本語.txt").write_bytes(b"j" * 24)
        # Sparse on the host; more than 32 bits of size in the listing.
        with open(folder / "nested" / "deeper" / "big.bin", "wb") as big:
            big.truncate((5 << 30) + 123)
        total = 1500 + 700 + 300 + 24 + (5 << 30) + 123
        folder_win = harness.win(folder)
        app = folder_win + r"\vexlo_connect.exe"
        uninstaller = folder_win + r"\Uninstall Vexlo Connect.exe"

        lines, shell = self.drive(
            "hide", folder_win + r"\hidden.dat",
            "size", folder_win,
            "size", folder_win + "\\",
            "size", "",
            "size", folder_win + r"\missing",
            "size", app,
            "register", folder_win, app, uninstaller, "1.0", "https://old.example",
            # A second run replaces every value; an empty version is written empty.
            "register", folder_win, app, uninstaller, "", "https://127.0.0.1:9/base")
        self.assertEqual(lines, ["hidden", str(total), str(total), "0", "0", "0", "registered", "registered"])
        self.assertEqual(shell, [])

        self.assertEqual(self.wine.reg_values(), {
            "DisplayName": ("REG_SZ", "Vexlo Connect"),
            "DisplayVersion": ("REG_SZ", ""),
            "Publisher": ("REG_SZ", "Vexlo Industries"),
            "DisplayIcon": ("REG_SZ", app),
            "InstallLocation": ("REG_SZ", folder_win),
            "UninstallString": ("REG_SZ", '"' + uninstaller + '" --uninstall'),
            "URLInfoAbout": ("REG_SZ", "https://127.0.0.1:9/base"),
            "NoModify": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", hex(total >> 10)),
        })
        self.wine.delete_key()

    def test_stop_running_app(self):
        # Both kinds of single quote in the path: the script must carry them doubled.
        install, install_win = self.app_copy("O\u2019Neil's", "Vexlo Connect")
        _, other_win = self.app_copy("elsewhere")
        app = install_win + r"\vexlo_connect.exe"
        lines, shell = self.drive(
            "start", app, install_win,
            "start", app, install_win,
            "start", other_win + r"\vexlo_connect.exe", other_win,
            # Relative to the current folder: it equals no process's path.
            "stop", r".\Vexlo Connect", "running", "0", "running", "1",
            # Letter case makes no difference; the copy elsewhere stays.
            "stop", install_win.upper(), "running", "0", "running", "1", "running", "2",
            "stop", install_win, "running", "2",
            cwd=harness.win(install.parent))
        self.assertEqual(lines, ["started 0", "started 1", "started 2",
                                 "false", "running", "running",
                                 "true", "ended", "ended", "running",
                                 "false", "running"])
        self.assertEqual(shell, [stop_line(r".\Vexlo Connect\vexlo_connect.exe"),
                                 stop_line(install_win.upper() + r"\vexlo_connect.exe"),
                                 stop_line(app)])
        # The shell's script names the typographic quote doubled, which a plain doubling of ' misses.
        self.assertIn("O\u2019\u2019Neil''s", shell[2])
        self.assertEqual((install / "launch-log.txt").read_text("utf-8"),
                         ('"' + app + '"\n' + install_win + "\n") * 2)

    def test_create_shortcut(self):
        desktop = self.dir / "O\u2019Neil's \u201bDesktop"
        desktop.mkdir()
        # Wine's shortcut keeps the target in the ANSI code page as well: only quotes that
        # code page holds come back intact.
        install, install_win = self.app_copy("\u2018Apps\u201a", "Vexlo Connect")
        target = install_win + r"\vexlo_connect.exe"
        shortcut = harness.win(desktop) + r"\Vexlo Connect.lnk"
        missing = self.dir_win + r"\missing\Vexlo Connect.lnk"
        made = ("made target=" + target + "|folder=" + install_win + "|icon=" + target + ",0"
                "|description=Vexlo Connect")
        lines, shell = self.drive(
            "shortcut", shortcut, target, install_win,
            "shortcut", missing, target, install_win,
            # A shortcut already there is saved over.
            "shortcut", shortcut, target, install_win)
        self.assertEqual(lines, [made, "couldn't create the shortcut " + missing, made])
        self.assertEqual(shell, [shortcut_line(shortcut, target, install_win),
                                 shortcut_line(missing, target, install_win),
                                 shortcut_line(shortcut, target, install_win)])
        self.assertTrue((desktop / "Vexlo Connect.lnk").is_file())
        self.assertFalse((self.dir / "missing").exists())

    def test_captured_streams_and_inherited_handles(self):
        folder, folder_win = self.app_copy("app")
        lines, shell = self.drive(
            # A megabyte on standard error before anything on standard output, and one after.
            "capture", harness.win(self.wine.bin / "chatter.exe"), "1000000",
            "capture", self.dir_win + r"\missing.exe", "1",
            "inherit", folder_win + r"\vexlo_connect.exe", self.dir_win,
            "stop", folder_win)
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(lines[0], "exit 7 output whole error whole")
        self.assertRegex(lines[1], r"^capture failed: .+ \(os error 2\)$")
        self.assertEqual(lines[2:], ["not inherited", "true"])
        self.assertEqual(shell, [stop_line(folder_win + r"\vexlo_connect.exe")])
        # Started detached in the working folder it was given.
        self.assertEqual((folder / "launch-log.txt").read_text("utf-8"),
                         '"' + folder_win + '\\vexlo_connect.exe"\n' + self.dir_win + "\n")


if __name__ == "__main__":
    harness.main()
