// Stand-in for the system's scripting shell, whose copy under Wine is an empty stub. It
// carries out exactly the two scripts the setup program sends, each with its own arguments,
// and refuses anything else with exit code 2. Every command line it receives is appended,
// as UTF-8, one line each, to C:\powershell-log.txt.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <string>

#include "append_log.h"

namespace {

// The fixed texts around the quoted values of the two accepted scripts; a script must be exactly
// these pieces and quoted strings in this order, with nothing before, between or after.
const std::wstring STOP_HEAD =
    L"$p=Get-Process vexlo_connect -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '";
const std::wstring STOP_TAIL = L" }; if ($p) { $p | Stop-Process -Force; 'closed' }";
const std::wstring SHORTCUT_HEAD = L"$s=(New-Object -ComObject WScript.Shell).CreateShortcut('";
const std::wstring SHORTCUT_TARGET = L");$s.TargetPath='";
const std::wstring SHORTCUT_FOLDER = L";$s.WorkingDirectory='";
const std::wstring SHORTCUT_ICON = L";$s.IconLocation='";
const std::wstring SHORTCUT_TAIL = L";$s.Description='Vexlo Connect';$s.Save()";

void log_command_line() { append_log(L"C:\\powershell-log.txt", utf8(GetCommandLineW()) + "\n"); }

// The shell takes the typographic single quotes for single quotes too.
bool is_single_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// Advances at only on an exact match; on a mismatch at is left unchanged.
bool take(const std::wstring& script, size_t& at, const std::wstring& literal) {
    if (script.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    return true;
}

// The text of a single-quoted string whose opening quote lies before `at`, as the shell reads
// it: two quotes in a row stand for the second, a lone quote ends it.
bool take_quoted(const std::wstring& script, size_t& at, std::wstring& text) {
    while (at < script.size()) {
        wchar_t c = script[at++];
        if (!is_single_quote(c)) {
            text += c;
        } else if (at < script.size() && is_single_quote(script[at])) {
            text += script[at++];
        } else {
            return true;
        }
    }
    return false;
}

// Runs only the stop script; its quoted path is compared with the full image path of each running
// process.
int stop(const std::wstring& script) {
    size_t at = 0;
    std::wstring path;
    if (!take(script, at, STOP_HEAD) || !take_quoted(script, at, path) || !take(script, at, STOP_TAIL) ||
        at != script.size()) {
        return 2;
    }
    bool closed = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 3;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Only processes with this image name are opened, and one that cannot be opened is
        // skipped.
        if (_wcsicmp(entry.szExeFile, L"vexlo_connect.exe") != 0) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID);
        if (process == nullptr) continue;
        wchar_t image[32768];
        DWORD size = sizeof image / sizeof image[0];
        // The match is ordinal and ignores case, as the shell's -eq does for strings.
        if (QueryFullProcessImageNameW(process, 0, image, &size) &&
            CompareStringOrdinal(image, static_cast<int>(size), path.data(), static_cast<int>(path.size()), TRUE) ==
                CSTR_EQUAL) {
            TerminateProcess(process, 1);
            // Waits up to 5000 ms; closed is set whether or not the process ended within that
            // time.
            WaitForSingleObject(process, 5000);
            closed = true;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    // Prints closed, as the script's own output line would, only when at least one process
    // matched; the exit code is 0 either way.
    if (closed) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "closed\r\n", 8, &written, nullptr);
    }
    return 0;
}

int shortcut(const std::wstring& script) {
    size_t at = 0;
    std::wstring file, target, folder, icon;
    if (!take(script, at, SHORTCUT_HEAD) || !take_quoted(script, at, file) || !take(script, at, SHORTCUT_TARGET) ||
        !take_quoted(script, at, target) || !take(script, at, SHORTCUT_FOLDER) ||
        !take_quoted(script, at, folder) || !take(script, at, SHORTCUT_ICON) || !take_quoted(script, at, icon) ||
        !take(script, at, SHORTCUT_TAIL) || at != script.size()) {
        return 2;
    }
    // The icon value must end in ",0", icon index zero; the suffix is cut off and index 0 is
    // passed separately.
    if (icon.size() < 2 || icon.compare(icon.size() - 2, 2, L",0") != 0) return 2;
    icon.resize(icon.size() - 2);
    // 3 reports COM setup or shell link creation failing, distinct from 2 for an unrecognised
    // script.
    if (FAILED(CoInitialize(nullptr))) return 3;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return 3;
    }
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(folder.c_str());
    link->SetIconLocation(icon.c_str(), 0);
    link->SetDescription(L"Vexlo Connect");
    IPersistFile* persist = nullptr;
    HRESULT saved = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(saved)) {
        // TRUE makes the saved file the object's current file.
        saved = persist->Save(file.c_str(), TRUE);
        persist->Release();
    }
    link->Release();
    CoUninitialize();
    // 0 when the shortcut was saved, 1 when the interface query or the save failed.
    return SUCCEEDED(saved) ? 0 : 1;
}

}  // namespace

// Every invocation is logged first, including those refused below.
int wmain(int argc, wchar_t** argv) {
    log_command_line();
    // Only this exact argument shape reaches the stop script, and the script text must then still
    // match it.
    if (argc == 4 && std::wstring(argv[1]) == L"-NoProfile" && std::wstring(argv[2]) == L"-Command") {
        return stop(argv[3]);
    }
    // The shortcut script arrives after -ExecutionPolicy Bypass; any other shape exits with 2.
    if (argc == 6 && std::wstring(argv[1]) == L"-NoProfile" && std::wstring(argv[2]) == L"-ExecutionPolicy" &&
        std::wstring(argv[3]) == L"Bypass" && std::wstring(argv[4]) == L"-Command") {
        return shortcut(argv[5]);
    }
    return 2;
}
