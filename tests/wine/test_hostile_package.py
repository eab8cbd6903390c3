"""Crafted packages through the Windows file layer: entry names that Windows reads as devices,
alternate data streams or other names, and entries that share one deflate stream."""
import io
import os
import re
import struct
import unittest
import zipfile

import harness
from release_server import ReleaseServer
from test_entry import BANNER, CHECKING, report
from test_roads import bar_line

# Each would reach a device, a stream or another file if it were written.
HOSTILE = ["NUL", "AUX.txt", "a/COM1.txt", "x/lpt1", "CON", "a/CONOUT$", "a/file:s", ":s", "x2. "]


class _Unseekable(io.RawIOBase):
    """A stream that can't seek back, so that the packer writes data descriptors after the data."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def package(entries):
    """A ZIP archive of (name, bytes) pairs, written as a streaming packer writes it."""
    out = _Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return bytes(out.data)


def unpack_lines(entries, written, last_key):
    """The unpacking's progress bytes: one redraw per new percentage, after each written file."""
    out = b""
    for position, (name, _) in enumerate(entries, start=1):
        if name not in written:
            continue
        key = position * 100 // len(entries)
        if key != last_key:
            out += bar_line("Unpacking  ", key)
        last_key = key
    return out + b"\n"


def snapshot(root, leave_out=()):
    """Every file and folder below root, with each file's bytes; leave_out: paths not taken."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in leave_out]
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            if path not in leave_out:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = f.read()
    return found


def written_below(trace, folder):
    """What a Wine trace of the file channel shows opened for writing or created below folder:
    paths relative to it. A device or a stream leaves nothing on disk, but it leaves its call."""
    quoted = r'L"((?:[^"\\]|\\.)*)"'
    found = set()
    for call, path, rest in re.findall(r"trace:file:(CreateFileW|CreateDirectoryW) " + quoted + "(.*)", trace):
        path = path.replace("\\\\", "\\")
        if call == "CreateFileW" and "GENERIC_WRITE" not in rest:
            continue
        if path.lower().startswith(folder.lower() + "\\"):
            found.add(path[len(folder) + 1:])
    return found


class HostilePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = harness.Wine()
        cls.app = (cls.wine.bin / "vexlo_connect.exe").read_bytes()

    def setUp(self):
        self.wine.delete_key()
        user = self.wine.new_user(self.id().split(".")[-1])
        self.home, self.home_win, self.env = user.home, user.home_win, user.env
        self.folder, self.folder_win = user.folder, user.folder_win
        self.shortcuts = [str(user.start_menu.relative_to(self.home)), str(user.desktop.relative_to(self.home))]

    def tearDown(self):
        self.wine.run(["--uninstall", "--quiet"], env=self.env)

    def outside(self):
        """The test's own folders but the install folder, and the names at the top of drive C:."""
        found = snapshot(self.home, leave_out={str(self.folder)})
        found.update({"C:/" + p.name: None for p in harness.DRIVE_C.iterdir() if p.name != "powershell-log.txt"})
        return found

    def test_names_windows_reads_as_devices_or_streams_are_skipped(self):
        entries = ([("vexlo_connect.exe", self.app), ("x2", b"the right x2\n")] +
                   [(name, b"must not be written: " + name.encode()) for name in HOSTILE] +
                   [("docs/readme.txt", b"read me\n")])
        before = self.outside()
        with ReleaseServer() as server:
            server.release("3.0", package(entries))
            r = self.wine.run(["--server", server.url], env=self.env, trace="trace+file")

        head = BANNER + CHECKING + b"  Latest version: 3.0\n"
        self.assertTrue(r.stdout.startswith(head), r.stdout[:600])
        download = re.match(rb"((?:\r  Downloading \[[^\]]*\] +(\d+)%)+)\n", r.stdout[len(head):])
        self.assertIsNotNone(download, r.stdout[len(head):][:300])
        percents = [int(p) for p in re.findall(rb"(\d+)%", download.group(1))]
        self.assertEqual(download.group(1), b"".join(bar_line("Downloading", p) for p in percents))
        self.assertEqual(percents[-1], 100)
        good = {"vexlo_connect.exe", "x2", "docs/readme.txt"}
        self.assertEqual(r.stdout[len(head) + download.end():],
                         ("  Installing to " + self.folder_win + "\n").encode() +
                         unpack_lines(entries, good, 100) + b"  Adding shortcuts...\n"
                         b"\n  Done! Vexlo Connect 3.0 is installed. Opening it now...\n")
        self.assertEqual(r.code, 0)

        # The install folder holds the good entries and what the install road adds, no more.
        inside = snapshot(self.folder)
        inside.pop("launch-log.txt", None)  # the app's own, once it has started
        self.assertEqual(inside.keys(), {"vexlo_connect.exe", "x2", "docs/", "docs/readme.txt",
                                         "Uninstall Vexlo Connect.exe"})
        self.assertEqual(inside["x2"], b"the right x2\n")
        self.assertEqual(inside["docs/readme.txt"], b"read me\n")

        # Nothing else was opened for writing below it: no device, no stream.
        written = written_below(r.trace, self.folder_win)
        written.discard("launch-log.txt")  # the app's own
        self.assertEqual(written, {"vexlo_connect.exe", "x2", "docs", "docs\\readme.txt",
                                   "Uninstall Vexlo Connect.exe"})

        # Outside it, only the folder that holds it and the two shortcuts are new.
        after = self.outside()
        self.assertEqual(after.keys() - before.keys(), {"local/Programs/"} | set(self.shortcuts))
        self.assertEqual({path for path in before if before[path] != after.get(path, b"gone")}, set())

    def test_entries_sharing_one_deflate_stream_are_a_damaged_download(self):
        data = bytearray(package([("vexlo_connect.exe", self.app)] +
                                 [(f"copy{i}.bin", b"\0" * 1_000_000) for i in range(3)]))
        # Every copy's central record points at the first copy's local header.
        end = data.rfind(b"PK\x05\x06")
        at = struct.unpack_from("<I", data, end + 16)[0]
        offsets = []
        while data[at:at + 4] == b"PK\x01\x02":
            name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
            offsets.append(at + 42)
            at += 46 + name_length + extra_length + comment_length
        first = struct.unpack_from("<I", data, offsets[1])[0]
        for offset in offsets[2:]:
            struct.pack_into("<I", data, offset, first)

        with ReleaseServer() as server:
            server.release("3.0", bytes(data))
            r = self.wine.run(["--server", server.url], env=self.env, stdin=b"\n")
        self.assertTrue(r.stdout.endswith(
            ("  Installing to " + self.folder_win + "\n").encode() +
            report("the download is damaged (invalid Zip archive: Local file entries overlap)")),
            r.stdout[-400:])
        self.assertEqual(r.code, 1)
        self.assertEqual(snapshot(self.folder), {})


if __name__ == "__main__":
    harness.main()
