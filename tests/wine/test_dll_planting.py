"""Run from a downloads folder where DLLs of system names and a manifest were planted beside
the .exe and in the current folder, and as the uninstaller from an install folder whose
package shipped such DLLs: nothing planted loads into the setup program, and its output is
unchanged.

Windows has no built-in copies of DLLs outside its KnownDLLs list, so it would look for them
beside the .exe first; Wine prefers its own. The runs here make every planted name
native-first, so that Wine searches as Windows does. Wine ignores the load configuration's
DependentLoadFlags, so what these runs show about static imports holds because the program
imports only KnownDLLs; everything it loads later is limited by the program itself.
"""
import re
import shutil

import harness
from output import BANNER, CHECKING, FAREWELL, PROMPT, unpack_lines
from release_server import ReleaseServer, package

LOG = harness.DRIVE_C / "planted-dll-log.txt"
# Windows serves these from its KnownDLLs list, never from a folder: ntdll and kernelbase
# come with every process, the rest are the list's own entries.
KNOWN_DLLS = {
    "ntdll", "kernelbase", "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32",
    "gdiplus", "imagehlp", "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32",
    "psapi", "rpcrt4", "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32",
    "ws2_32"}
# Every other name the program may load, directly or through a system DLL: cryptography,
# name resolution and sockets, the shell's helpers, and what Wine's own DLLs load on its
# behalf (zlib1, win32u).
PLANTED = [
    "version", "bcrypt", "crypt32", "rsaenh", "cryptbase", "cryptsp", "dnsapi", "iphlpapi", "mswsock",
    "secur32", "userenv", "dwmapi", "uxtheme", "winmm", "win32u", "zlib1", "wldp",
    "sspicli", "ncrypt", "ntasn1", "wintrust", "profapi", "powrprof", "netapi32", "winhttp",
    "dhcpcsvc", "fwpuclnt", "rasadhlp", "wshqos"]
# Wine's own system DLLs import these, so they load with the program's static imports, which
# Wine resolves beside the .exe first whatever the load configuration says. Windows' copies
# of those DLLs, all KnownDLLs, do not import them: they are not planted.
WINE_ONLY = {"ucrtbase"}
# A manifest beside the .exe that an .exe without one of its own would follow: its <file>
# entries take DLLs from its folder, and its dependent assembly takes them from a sub-folder.
# It asks for elevation too. (KnownDLLs stay out of it: Wine has no such list, so a KnownDLL
# made native-first would load from beside any .exe, which Windows never does.)
ASSEMBLY = "planted.assembly"
MANIFEST = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Downloads.App" version="1.0.0.0" processorArchitecture="amd64"/>
  <file name="version.dll"/>
  <file name="dnsapi.dll"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="{ASSEMBLY}" version="1.0.0.0" processorArchitecture="amd64"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security><requestedPrivileges><requestedExecutionLevel level="requireAdministrator"/></requestedPrivileges></security>
  </trustInfo>
</assembly>
"""
ASSEMBLY_MANIFEST = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="{ASSEMBLY}" version="1.0.0.0" processorArchitecture="amd64"/>
  <file name="bcrypt.dll"/>
  <file name="crypt32.dll"/>
</assembly>
"""
LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"((?:[^"\\]|\\.)*)" at \S+: (\w+)', re.M)


def loads(trace):
    """Each module load in a +loaddll trace, as (program, module path), by the thread that
    loaded the program."""
    programs, out = {}, []
    for thread, path, _ in LOADED.findall(trace):
        path = path.replace("\\\\", "\\")
        if path.lower().endswith(".exe") and thread not in programs:
            programs[thread] = path
        out.append((programs.get(thread, "?"), path))
    return out


class DllPlanting(harness.WineTest):
    fresh_user = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dll = (harness.TEST_BUILD / "test-programs" / "planted_dll.dll").read_bytes()

    def setUp(self):
        LOG.unlink(missing_ok=True)
        self.addCleanup(LOG.unlink, missing_ok=True)  # after the base's uninstall
        super().setUp()
        self.downloads = self.user.home / "Downloads"
        self.current = self.user.home / "current"
        for folder in (self.downloads, self.current):
            self.plant(folder)
        self.cwd = harness.win(self.current)

    def plant(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        for name in PLANTED:
            (folder / f"{name}.dll").write_bytes(self.dll)

    def plant_manifest(self, program):
        """A manifest for program (a file in the downloads folder) and its dependent assembly."""
        (self.downloads / f"{program}.manifest").write_text(MANIFEST)
        sub = self.downloads / ASSEMBLY
        sub.mkdir(exist_ok=True)
        (sub / f"{ASSEMBLY}.manifest").write_text(ASSEMBLY_MANIFEST)
        for name in ("bcrypt", "crypt32"):
            (sub / f"{name}.dll").write_bytes(self.dll)

    def copy_program(self, source, name):
        shutil.copyfile(source, self.downloads / name)
        return harness.win(self.downloads / name)

    def run_traced(self, program, args, **kw):
        return self.wine.run(args, program=program, env=self.user.env, cwd=self.cwd, trace="+loaddll",
                             native_first=PLANTED, **kw)

    def planted_loads(self):
        return LOG.read_text("utf-8", "replace") if LOG.exists() else ""

    def assert_nothing_planted_loads(self, r, program):
        """Every module of every process came from the Windows folder, no planted DLL ran, and
        each DLL the setup program loaded is a KnownDLL or one of the planted names."""
        self.assertEqual(self.planted_loads(), "")
        modules = loads(r.trace)
        self.assertTrue(any(p.lower() == program.lower() for p, _ in modules), r.trace[-2000:])
        for owner, path in modules:
            with self.subTest(owner=owner, module=path):
                if path.lower().endswith(".exe"):
                    continue
                self.assertTrue(path.lower().startswith("c:\\windows\\"), path)
                if owner.lower() == program.lower():
                    name = path.rsplit("\\", 1)[-1].lower().removesuffix(".dll")
                    self.assertIn(name, KNOWN_DLLS | WINE_ONLY | set(PLANTED), "plant this name too")

    def test_a_plain_program_in_the_same_folder_loads_them(self):
        # The control: the planted files are live, beside the program and through its manifest.
        loader = self.copy_program(self.wine.bin / "load_library.exe", "load_library.exe")
        self.plant_manifest("load_library.exe")
        r = self.run_traced(loader, ["version.dll", "dnsapi.dll", "bcrypt.dll"])
        d = harness.win(self.downloads)
        self.assertEqual(r.stdout.decode().splitlines(),
                         [d + r"\version.dll", d + r"\dnsapi.dll", d + "\\" + ASSEMBLY + r"\bcrypt.dll"])
        self.assertIn(d + r"\version.dll" + "\t" + loader, self.planted_loads())
        self.assertIn((loader, d + "\\" + ASSEMBLY + r"\bcrypt.dll"), loads(r.trace))

    def install_and_uninstall(self, setup):
        """An install from the downloads folder and an uninstall by the installed copy, whose
        package shipped DLLs of system names: both with exact output and nothing planted loading."""
        entries = [("vexlo_connect.exe", self.app)] + [(f"{name}.dll", self.dll) for name in PLANTED]
        with ReleaseServer() as server:
            server.release("3.1", package(entries))
            r = self.run_traced(setup, ["--server", server.url])
        rest = self.split_download(r.stdout, BANNER + CHECKING + b"  Latest version: 3.1\n")
        self.assertEqual(rest, ("  Installing to " + self.user.folder_win + "\n").encode() +
                         unpack_lines(entries, 100) + b"  Adding shortcuts...\n"
                         b"\n  Done! Vexlo Connect 3.1 is installed. Opening it now...\n")
        self.assertEqual(r.code, 0)
        self.assertEqual((self.user.folder / "version.dll").read_bytes(), self.dll)
        self.assert_nothing_planted_loads(r, setup)

        uninstaller = self.user.folder_win + r"\Uninstall Vexlo Connect.exe"
        r = self.wine.run(["--uninstall"], program=uninstaller, env=self.user.env, cwd=self.user.folder_win,
                          stdin=b"y\n", trace="+loaddll", native_first=PLANTED)
        self.assertEqual(r.stdout, BANNER + PROMPT + FAREWELL)
        self.assertEqual(r.code, 0)
        self.assert_nothing_planted_loads(r, uninstaller)
        self.assertTrue(harness.wait_until(lambda: not self.user.folder.exists()))

    def test_nothing_planted_loads_on_either_road(self):
        self.install_and_uninstall(self.copy_program(self.wine.bin / "VexloConnectSetup.exe",
                                                     "VexloConnectSetup.exe"))

    def test_a_planted_manifest_is_not_read(self):
        setup = self.copy_program(self.wine.bin / "VexloConnectSetup.exe", "VexloConnectSetup.exe")
        self.plant_manifest("VexloConnectSetup.exe")
        self.install_and_uninstall(setup)

    def test_the_product_build_loads_nothing_planted(self):
        # It does not trust the test server, but its TLS set-up loads the same cryptography.
        product = self.copy_program(self.wine.bin / "product" / "VexloConnectSetup.exe", "VexloConnectSetup.exe")
        self.plant_manifest("VexloConnectSetup.exe")
        with ReleaseServer() as server:
            r = self.run_traced(product, ["--server", server.url])
        self.assertTrue(r.stdout.startswith(
            BANNER + CHECKING + f"\n  Something went wrong: couldn't reach {server.url} (tls: ".encode()), r.stdout)
        self.assertEqual(r.code, 1)
        self.assert_nothing_planted_loads(r, product)
        r = self.run_traced(product, ["--uninstall"], stdin=b"n\n")
        self.assertEqual(r.stdout, BANNER + PROMPT + b"  Nothing changed.\n")
        self.assert_nothing_planted_loads(r, product)


if __name__ == "__main__":
    harness.main()
