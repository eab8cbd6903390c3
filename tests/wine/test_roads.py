"""Both roads end to end: the real .exe under Wine against a local release server."""
import json
import re

import harness
from output import BANNER, CHECKING, FAREWELL, PROMPT, report, unpack_lines
from release_server import ReleaseServer, package


def file_copies(trace):
    """Each file copy in a Wine trace of the file channel, as (source, destination)."""
    quoted = r'L"((?:[^"\\]|\\.)*)"'
    return [(source.replace("\\\\", "\\"), destination.replace("\\\\", "\\"))
            for source, destination in re.findall(r"trace:file:CopyFileExW " + quoted + " -> " + quoted, trace)]


class Roads(harness.WineTest):
    fresh_user = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.setup_bytes = (cls.wine.bin / "VexloConnectSetup.exe").read_bytes()

    def entries(self):
        return [("vexlo_connect.exe", self.app), ("resources/", b""),
                ("resources/app.txt", b"resources\n" * 5000), ("locales/de-DE.txt", "Grüße\n".encode()),
                ("locales/日本語/ja.txt", "こんにちは\n".encode())]

    def install(self, server, env=None, **kw):
        return self.wine.run(["--server", server.url], env=self.user.env if env is None else env, **kw)

    def launch_log(self, folder):
        """What the stand-in app logged once it ran: its command line and its working folder."""
        log = folder / "launch-log.txt"
        self.assertTrue(harness.wait_until(lambda: log.exists() and log.stat().st_size > 0))
        return log.read_text("utf-8")

    def assert_pause(self, r, after, before=None, seconds=2.0):
        """The output stood still for the pause between after and before (or the end)."""
        gap = (r.seen_at(before) if before else r.seconds) - r.seen_at(after)
        # The output is polled, so the first text may be seen a little late: a quarter second
        # of slack, where a missing pause leaves a gap of hundredths.
        self.assertGreater(gap, seconds - 0.25, (after, before))

    def test_first_install_then_update_while_running_then_uninstall(self):
        entries = self.entries()
        with ReleaseServer() as server:
            server.release("2.4.1", package(entries))
            r = self.install(server)
            head = BANNER + CHECKING + b"  Latest version: 2.4.1\n"
            rest = self.split_download(r.stdout, head)
            self.assertEqual(rest, ("  Installing to " + self.user.folder_win + "\n").encode() +
                             unpack_lines(entries, 100) + b"  Adding shortcuts...\n"
                             b"\n  Done! Vexlo Connect 2.4.1 is installed. Opening it now...\n")
            self.assertEqual(r.code, 0)

            self.assertEqual((self.user.folder / "vexlo_connect.exe").read_bytes(), self.app)
            self.assertEqual((self.user.folder / "Uninstall Vexlo Connect.exe").read_bytes(), self.setup_bytes)
            self.assertEqual((self.user.folder / "locales/de-DE.txt").read_bytes(), "Grüße\n".encode())
            self.assertEqual((self.user.folder / "locales/日本語/ja.txt").read_bytes(),
                             "こんにちは\n".encode())
            self.assertTrue(self.user.start_menu.exists() and self.user.desktop.exists())
            # The app runs in the install folder, named by its quoted path with no argument.
            app = self.user.folder_win + r"\vexlo_connect.exe"
            self.assertEqual(self.launch_log(self.user.folder), f'"{app}"\n{self.user.folder_win}\n')
            self.assert_pause(r, after=b"Opening it now...\n")

            values = self.wine.reg_values()
            size = sum(p.stat().st_size for p in self.user.folder.rglob("*") if p.is_file()) >> 10
            self.assertEqual(values["DisplayName"], ("REG_SZ", "Vexlo Connect"))
            self.assertEqual(values["DisplayVersion"], ("REG_SZ", "2.4.1"))
            self.assertEqual(values["Publisher"], ("REG_SZ", "Vexlo Industries"))
            self.assertEqual(values["DisplayIcon"], ("REG_SZ", app))
            self.assertEqual(values["InstallLocation"], ("REG_SZ", self.user.folder_win))
            self.assertEqual(values["UninstallString"],
                             ("REG_SZ", '"' + self.user.folder_win + '\\Uninstall Vexlo Connect.exe" --uninstall'))
            self.assertEqual(values["URLInfoAbout"], ("REG_SZ", server.url))
            self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))
            self.assertEqual(values["EstimatedSize"][0], "REG_DWORD")
            # The launch log may have grown after the size was taken.
            self.assertLessEqual(abs(int(values["EstimatedSize"][1], 16) - size), 1)

            # An update while the app runs: it is closed first, and the closing is given time.
            (self.user.folder / "launch-log.txt").unlink()
            (self.user.folder / "unknown.txt").write_bytes(b"left alone")
            (self.user.folder / "locales/de-DE.txt").write_bytes(b"changed since the last install")
            r = self.install(server)
            rest = self.split_download(r.stdout, head)
            closed = b"  Closed Vexlo Connect so it can be updated.\n"
            self.assertTrue(rest.startswith(closed + b"  Installing to "), rest[:200])
            self.assertEqual(r.code, 0)
            self.assert_pause(r, after=closed, before=b"  Installing to ", seconds=1.5)
            self.assert_pause(r, after=b"Opening it now...\n")
            self.assertEqual((self.user.folder / "unknown.txt").read_bytes(), b"left alone")
            self.assertEqual((self.user.folder / "locales/de-DE.txt").read_bytes(), "Grüße\n".encode())
            self.assertEqual(self.launch_log(self.user.folder), f'"{app}"\n{self.user.folder_win}\n')

        # Uninstall from the installed copy, as the uninstall entry does.
        r = self.wine.run(["--uninstall"], program=self.user.folder_win + r"\Uninstall Vexlo Connect.exe",
                          env=self.user.env, stdin=b" Y\r\n")
        self.assertEqual(r.stdout, BANNER + PROMPT + FAREWELL)
        self.assertEqual(r.code, 0)
        self.assert_pause(r, after=FAREWELL)
        self.assertFalse(self.user.start_menu.exists() or self.user.desktop.exists())
        self.assertEqual(self.wine.reg_values(), {})
        self.assertTrue(harness.wait_until(lambda: not self.user.folder.exists()))

    def test_declined_uninstall_changes_nothing(self):
        self.user.folder.mkdir(parents=True)
        (self.user.folder / "vexlo_connect.exe").write_bytes(b"x")
        self.user.start_menu.write_bytes(b"lnk")
        for answer in [b"yes\n", b"n\n", b"\n", b"", None, b"yy\n"]:
            with self.subTest(answer=answer):
                r = self.wine.run(["--uninstall"], env=self.user.env, stdin=answer)
                self.assertEqual(r.stdout, BANNER + PROMPT + b"  Nothing changed.\n")
                self.assertEqual(r.code, 0)
                self.assertTrue(self.user.start_menu.exists() and self.user.folder.exists())

    def test_quiet_uninstall_of_nothing_installed(self):
        r = self.wine.run(["x", "--quiet", "--server", "--uninstall"], env=self.user.env, stdin=None)
        self.assertEqual(r.stdout, BANNER + FAREWELL)
        self.assertEqual(r.code, 0)
        self.assert_pause(r, after=FAREWELL)

    def test_uninstall_removes_exactly_a_folder_whose_path_holds_percent_signs(self):
        # Expanded by cmd, the literal folder %D% would become ..\decoy: another folder.
        literal = self.user.home / "h" / "%D%" / "Programs" / "Vexlo Connect"
        decoy = self.user.home / "decoy" / "Programs" / "Vexlo Connect"
        for folder in (literal, decoy):
            folder.mkdir(parents=True)
            (folder / "vexlo_connect.exe").write_bytes(b"x")
        env = dict(self.user.env, LOCALAPPDATA=self.user.home_win + r"\h\%D%", D=r"..\decoy")
        r = self.wine.run(["--uninstall", "--quiet"], env=env)
        self.assertEqual(r.stdout, BANNER + FAREWELL)
        self.assertTrue(harness.wait_until(lambda: not literal.exists()))
        self.assertTrue((decoy / "vexlo_connect.exe").exists())

    def test_failure_reports(self):
        good = package(self.entries())
        no_app = package([("readme.txt", b"hi")])
        not_a_program = package([("vexlo_connect.exe", b"this is no program")])
        cases = [
            ("no Windows download", {"/api/app-version": (200, {}, json.dumps({"version": "3"}).encode())},
             "this server has no Windows download yet", False),
            ("damaged package", {"/api/app-version": (200, {}, b'{"windows": "/p.zip"}'),
                                 "/p.zip": (200, {}, b"<html>not a zip</html>")},
             "the download is damaged (invalid Zip archive: Could not find EOCD)", True),
            ("package without the app", {"/api/app-version": (200, {}, b'{"windows": "/p.zip"}'),
                                         "/p.zip": (200, {}, no_app)},
             "the download didn't contain the app", True),
        ]
        for name, routes, message, downloads in cases:
            with self.subTest(name):
                with ReleaseServer(routes) as server:
                    r = self.install(server, stdin=b"\n")
                self.assertEqual(r.code, 1)
                self.assertTrue(r.stdout.endswith(report(message)), r.stdout[-300:])
                if not downloads:
                    self.assertEqual(r.stdout, BANNER + CHECKING + report(message))

        with self.subTest("http status"):
            with ReleaseServer({}) as server:
                r = self.install(server)
            self.assertEqual(r.stdout, BANNER + CHECKING + report(
                f"couldn't reach {server.url} (http status: 404)"))

        with self.subTest("Start menu folder missing"):
            (self.user.home / "roaming/Microsoft/Windows/Start Menu/Programs").rmdir()
            with ReleaseServer() as server:
                server.release("5", good)
                r = self.install(server)
            path = self.user.env["APPDATA"] + r"\Microsoft\Windows\Start Menu\Programs\Vexlo Connect.lnk"
            self.assertTrue(r.stdout.endswith(b"  Adding shortcuts...\n" + report(
                "couldn't create the shortcut " + path)), r.stdout[-300:])
            self.assertFalse(self.user.desktop.exists())
            self.assertEqual(self.wine.reg_values(), {})
            self.assertFalse((self.user.folder / "launch-log.txt").exists())
            (self.user.home / "roaming/Microsoft/Windows/Start Menu/Programs").mkdir()

        with self.subTest("app that cannot be started"):
            with ReleaseServer() as server:
                server.release("", not_a_program)
                r = self.install(server)
            self.assertIn(b"  Latest version: ?\n", r.stdout)
            m = re.search(rb"\n  Done! Vexlo Connect  is installed\. Opening it now\.\.\.\n\n"
                          rb"  Something went wrong: installed, but couldn't start it \((.*) \(os error (\d+)\)\)\n"
                          rb"\n  Press Enter to close\.$", r.stdout)
            self.assertIsNotNone(m, r.stdout[-400:])
            self.assertEqual(r.code, 1)
            self.assertEqual(self.wine.reg_values()["DisplayVersion"], ("REG_SZ", ""))

    def test_running_as_the_uninstaller_and_without_localappdata(self):
        entries = self.entries()
        with ReleaseServer() as server:
            server.release("7", package(entries))
            # LOCALAPPDATA not Unicode: the road works below the current folder.
            cwd, cwd_win = self.wine.new_dir("cwd")
            env = dict(self.user.env)
            del env["LOCALAPPDATA"]
            r = self.wine.run(["--server", server.url], env=env, surrogate=["LOCALAPPDATA"], cwd=cwd_win)
            self.assertIn(b"  Installing to .\\Programs\\Vexlo Connect\n", r.stdout)
            self.assertEqual(r.code, 0)
            local = cwd / "Programs" / "Vexlo Connect"
            self.assertTrue((local / "vexlo_connect.exe").exists())
            # The app is named by the relative path; it runs in that folder below the current one.
            self.assertEqual(self.launch_log(local), '".\\Programs\\Vexlo Connect\\vexlo_connect.exe"\n' +
                             cwd_win + "\\Programs\\Vexlo Connect\n")
            self.assertEqual(self.wine.reg_values()["InstallLocation"], ("REG_SZ", r".\Programs\Vexlo Connect"))
            self.wine.run(["--uninstall", "--quiet"], env=env, unset=["LOCALAPPDATA"], cwd=cwd_win)

            # Started as the uninstaller file itself, without --uninstall: no copy onto itself.
            # A copy onto the running file fails without a trace on disk, so Wine's file trace
            # shows the attempt; the install before it shows that the trace sees a copy.
            uninstaller = self.user.folder_win + r"\Uninstall Vexlo Connect.exe"
            r = self.install(server, trace="trace+file")
            self.assertEqual(r.code, 0)
            self.assertEqual(file_copies(r.trace), [(self.wine.setup, uninstaller)])
            r = self.wine.run(["--server", server.url], program=uninstaller, env=self.user.env, trace="trace+file")
            self.assertEqual(r.code, 0, r.stdout[-300:])
            self.assertIn(b"  Adding shortcuts...\n", r.stdout)
            self.assertEqual(file_copies(r.trace), [])


if __name__ == "__main__":
    harness.main()
