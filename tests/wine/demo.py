"""The demo: a full install and a quiet uninstall under Wine, against a local release server."""
import io
import os
import pathlib
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import harness  # noqa: E402
from release_server import ReleaseServer  # noqa: E402


def demo_package(wine):
    app = (wine.bin / "vexlo_connect.exe").read_bytes()
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("vexlo_connect.exe", app)
        z.writestr("resources/", b"")
        z.writestr("resources/app.txt", b"Vexlo Connect demo resources\n" * 1000)
        z.writestr("locales/en-US.txt", b"hello\n")
        z.writestr("locales/de-DE.txt", b"hallo\n")
    return data.getvalue()


def show_tree(title, root):
    print(f"\n--- {title}")
    if not root.exists():
        print("  (nothing there)")
        return
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        size = "" if path.is_dir() else f"  {path.stat().st_size} bytes"
        print(f"  {rel}{'/' if path.is_dir() else ''}{size}")


def main():
    wine = harness.Wine()
    user = wine.new_user("demo")
    home, env, install = user.home, user.env, user.folder
    shortcuts = [user.start_menu, user.desktop]
    wine.delete_key()

    with ReleaseServer() as server:
        server.release("2.4.1", demo_package(wine))
        print(f"=== Demo release server at {server.url}: version 2.4.1")
        print(f"=== VexloConnectSetup.exe --server {server.url}\n")
        sys.stdout.flush()
        result = wine.run(["--server", server.url], env=env, timeout=300)
        sys.stdout.buffer.write(result.stdout)
        print(f"\n[exit code {result.code}]")

    show_tree("Install folder " + env["LOCALAPPDATA"] + r"\Programs\Vexlo Connect", install)
    print("\n--- Shortcuts")
    for s in shortcuts:
        print(f"  {s.relative_to(home)}: {'present' if s.exists() else 'missing'}")
    print("\n--- Uninstall entry")
    print(wine.reg_query().rstrip() or "  (none)")

    print("\n=== \"Uninstall Vexlo Connect.exe\" --uninstall --quiet\n")
    sys.stdout.flush()
    result = wine.run(["--uninstall", "--quiet"], program=harness.win(install / "Uninstall Vexlo Connect.exe"),
                      env=env, timeout=300)
    sys.stdout.buffer.write(result.stdout)
    print(f"\n[exit code {result.code}]")
    harness.wait_until(lambda: not install.exists(), seconds=15)
    show_tree("Install folder after the uninstall", install)
    print("\n--- Shortcuts")
    for s in shortcuts:
        print(f"  {s.relative_to(home)}: {'present' if s.exists() else 'gone'}")
    print("\n--- Uninstall entry")
    print(wine.reg_query().rstrip() or "  (gone)")
    ok = result.code == 0 and not install.exists() and not any(s.exists() for s in shortcuts)
    print("\n=== " + ("Demo complete: installed, then removed again." if ok else "Demo FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
