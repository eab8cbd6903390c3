"""Points the load-configuration entry of a linked PE32+ image at _load_config_used.

GNU ld (2.40) leaves that entry of the data directory empty even when the symbol is defined,
so Windows would never read the structure. The symbol's address comes from the link map; the
entry's size is the structure's own Size field, as Microsoft's linker writes it.

usage: set_load_config.py IMAGE LINK_MAP
"""
import array
import re
import struct
import sys

LOAD_CONFIG_ENTRY = 10


def checksum(image, field):
    """The PE checksum: the image's 16-bit words summed with end-around carry, the checksum
    field itself counted as zero, plus the image's length."""
    data = bytearray(image)
    data[field:field + 4] = bytes(4)
    if len(data) % 2:
        data.append(0)
    total = sum(array.array("H", bytes(data)))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main(image_path, map_path):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_load_config_used\s*$", f.read(), re.M)
    if len(found) != 1:
        sys.exit(f"{map_path}: _load_config_used found {len(found)} times")
    address = int(found[0], 16)

    with open(image_path, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        if image[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{image_path}: not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit(f"{image_path}: not a PE32+ image")
        image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        if struct.unpack_from("<I", image, optional + 108)[0] <= LOAD_CONFIG_ENTRY:
            sys.exit(f"{image_path}: the data directory has no load-configuration entry")
        rva = address - image_base
        entry = optional + 112 + 8 * LOAD_CONFIG_ENTRY

        offset = None
        for i in range(sections):
            header = optional + optional_size + 40 * i
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
            if virtual_address <= rva and rva + 4 <= virtual_address + min(virtual_size, raw_size):
                offset = raw_offset + rva - virtual_address
                end = raw_offset + min(virtual_size, raw_size)
        if offset is None:
            sys.exit(f"{image_path}: _load_config_used at RVA {rva:#x} lies in no section's data")
        size = struct.unpack_from("<I", image, offset)[0]
        if size < 4 or offset + size > end:
            sys.exit(f"{image_path}: _load_config_used has an impossible size {size}")

        current = struct.unpack_from("<II", image, entry)
        if current not in ((0, 0), (rva, size)):
            sys.exit(f"{image_path}: the load-configuration entry already holds {current}")
        struct.pack_into("<II", image, entry, rva, size)
        # The linker wrote a checksum over the image as it was.
        checksum_field = optional + 64
        if struct.unpack_from("<I", image, checksum_field)[0] != 0:
            struct.pack_into("<I", image, checksum_field, checksum(image, checksum_field))
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
