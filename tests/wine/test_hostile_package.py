"""Crafted packages through the Windows file layer: entry names that Windows reads as devices,
alternate data streams or other names, and entries that share one deflate stream."""
import io
import os
import re
import struct
import zipfile

import harness
from output import BANNER, CHECKING, report, unpack_lines
from release_server import ReleaseServer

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


class HostilePackage(harness.WineTest):
    fresh_user = True

    def outside(self):
        """The test's own folders but the install folder, and the names at the top of drive C:."""
        found = snapshot(self.user.home, leave_out={str(self.user.folder)})
        found.update({"C:/" + p.name: None for p in harness.DRIVE_C.iterdir() if p.name != "powershell-log.txt"})
        return found

    def test_names_windows_reads_as_devices_or_streams_are_skipped(self):
        entries = ([("vexlo_connect.exe", self.app), ("x2", b"the right x2\n")] +
                   [(name, b"must not be written: " + name.encode()) for name in HOSTILE] +
                   [("docs/readme.txt", b"read me\n")])
        before = self.outside()
        with ReleaseServer() as server:
            server.release("3.0", package(entries))
            r = self.wine.run(["--server", server.url], env=self.user.env, trace="trace+file")

        rest = self.split_download(r.stdout, BANNER + CHECKING + b"  Latest version: 3.0\n")
        self.assertEqual(rest, ("  Installing to " + self.user.folder_win + "\n").encode() +
                         unpack_lines(entries, 100, skipped=HOSTILE) + b"  Adding shortcuts...\n"
                         b"\n  Done! Vexlo Connect 3.0 is installed. Opening it now...\n")
        self.assertEqual(r.code, 0)

        # The install folder holds the good entries and what the install road adds, no more.
        inside = snapshot(self.user.folder)
        inside.pop("launch-log.txt", None)  # the app's own, once it has started
        self.assertEqual(inside.keys(), {"vexlo_connect.exe", "x2", "docs/", "docs/readme.txt",
                                         "Uninstall Vexlo Connect.exe"})
        self.assertEqual(inside["x2"], b"the right x2\n")
        self.assertEqual(inside["docs/readme.txt"], b"read me\n")

        # Nothing else was opened for writing below it: no device, no stream.
        written = written_below(r.trace, self.user.folder_win)
        written.discard("launch-log.txt")  # the app's own
        self.assertEqual(written, {"vexlo_connect.exe", "x2", "docs", "docs\\readme.txt",
                                   "Uninstall Vexlo Connect.exe"})

        # Outside it, only the folder that holds it and the two shortcuts are new.
        after = self.outside()
        shortcuts = {str(self.user.start_menu.relative_to(self.user.home)),
                     str(self.user.desktop.relative_to(self.user.home))}
        self.assertEqual(after.keys() - before.keys(), {"local/Programs/"} | shortcuts)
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
            r = self.wine.run(["--server", server.url], env=self.user.env, stdin=b"\n")
        self.assertTrue(r.stdout.endswith(
            ("  Installing to " + self.user.folder_win + "\n").encode() +
            report("the download is damaged (invalid Zip archive: Local file entries overlap)")),
            r.stdout[-400:])
        self.assertEqual(r.code, 1)
        self.assertEqual(snapshot(self.user.folder), {})


if __name__ == "__main__":
    harness.main()
