"""Reads the header of a built VexloConnectSetup.exe with binutils, independently of the build
step that writes it: the load configuration must limit the static imports' search to the
system folder, and the embedded manifest (RT_MANIFEST, id 1) must ask for the user's own
rights and nothing else, so that no manifest file beside the .exe is ever read.

usage: check_pe_header.py EXE   (exit 77: that build is absent)
"""
import pathlib
import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDRES = "x86_64-w64-mingw32-windres"
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800


def fail(message):
    print(message)
    sys.exit(1)


def load_config(exe):
    """The load-configuration structure's bytes, as the header's data directory points at them."""
    header = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)$", header, re.M).group(1), 16)
    rva, size = (int(x, 16) for x in
                 re.search(r"^Entry a ([0-9a-fA-F]+) ([0-9a-fA-F]+) Load Configuration", header, re.M).groups())
    if rva == 0 or size == 0:
        fail("the header has no load configuration")
    dump = subprocess.run([OBJDUMP, "-s", f"--start-address={base + rva:#x}",
                           f"--stop-address={base + rva + size:#x}", exe],
                          capture_output=True, text=True, check=True).stdout
    data = b""
    for line in dump.splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(2).replace(" ", ""))
    if len(data) != size:
        fail(f"read {len(data)} bytes of a load configuration of {size}")
    return data


def manifest(exe):
    """The text of the manifest resource with id 1, as windres decompiles it."""
    rc = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^1 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END", rc, re.M | re.S)
    if not m:
        fail("no manifest resource with id 1:\n" + rc)
    return "".join(re.findall(r'^\s*"((?:[^"]|"")*)"', m.group(1), re.M)).replace('""', '"').replace("\\n", "\n")


def main(exe):
    if not pathlib.Path(exe).exists():
        print(f"skipped: {exe} is not built")
        sys.exit(77)
    config = load_config(exe)
    if len(config) < 0x50:
        fail(f"a load configuration of {len(config)} bytes has no DependentLoadFlags")
    declared = int.from_bytes(config[0:4], "little")
    dependent_load_flags = int.from_bytes(config[0x4E:0x50], "little")
    print(f"load configuration: {len(config)} bytes, Size {declared}, DependentLoadFlags {dependent_load_flags:#x}")
    if declared != len(config):
        fail("the structure's Size differs from the header's entry")
    if dependent_load_flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        fail("DependentLoadFlags is not LOAD_LIBRARY_SEARCH_SYSTEM32")

    text = manifest(exe)
    print("manifest:\n" + text)
    levels = re.findall(r'<requestedExecutionLevel level="(\w+)" uiAccess="false"/>', text)
    if levels != ["asInvoker"]:
        fail(f"execution levels {levels}, not asInvoker alone")
    elements = re.findall(r"<(\w+)", text)
    if elements != ["assembly", "trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"]:
        fail(f"the manifest holds more than the execution level: {elements}")


if __name__ == "__main__":
    main(sys.argv[1])
