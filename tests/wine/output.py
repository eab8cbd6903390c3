"""What the setup program prints, as the Wine tests expect it byte for byte: the banner, the
messages both roads share, the failure report and the progress lines."""

B = "\u2588"
BANNER = (
    "\n"
    f"   {B*2}   {B*2} {B*7}   Vexlo Connect\n"
    f"   {B*2}   {B*2} {B*2}        Team chat for your desktop\n"
    f"   {B*2}   {B*2} {B*5}\n"
    f"    {B*2} {B*2}  {B*2}        by Vexlo Industries\n"
    f"     {B*3}   {B*7}\n"
    "\n").encode()
CHECKING = b"  Checking for the latest version...\n"
PROMPT = b"  Remove Vexlo Connect from this PC? [y/N] "
FAREWELL = (b"  Vexlo Connect was removed. Your sign-in and saved messages stay on this PC in case "
            b"you reinstall.\n")


def report(message):
    return b"\n  Something went wrong: " + message.encode() + b"\n\n  Press Enter to close."


def bar_line(label, percent):
    """One drawing of the progress line at percent: "\\r  {label} [{25 cells}] {NNN}%"."""
    shown = min(percent, 100)
    filled = shown // 4
    return ("\r  " + label + " [" + B * filled + "\u2591" * (25 - filled) + "]" + f"{shown:>4}%").encode()


def unpack_lines(entries, last_key, skipped=()):
    """The unpacking's progress bytes after a download that left last_key: a redraw at each new
    percentage of the entries, after each file written. Folders, and the names in skipped,
    write no file and draw nothing."""
    out = b""
    for position, (name, _) in enumerate(entries, start=1):
        if name.endswith("/") or name in skipped:
            continue
        key = position * 100 // len(entries)
        if key != last_key:
            out += bar_line("Unpacking  ", key)
        last_key = key
    return out + b"\n"
