// Calls the program's parts that run outside programs directly, under Wine, one operation
// after another; each writes one line of its own to standard output.
//   outside_driver.exe OPERATION ARGS... [OPERATION ARGS...]...
// Operations:
//   size FOLDER                         dir_size
//   hide PATH                           marks a file hidden and system
//   register FOLDER APP UNINSTALLER VERSION SERVER
//   start EXE FOLDER                    starts EXE in FOLDER (a stand-in app) and waits until it
//                                       has written its launch log
//   running N                           whether the N-th started program still runs
//   end N                               ends the N-th started program
//   stop FOLDER                         stop_running_app
//   shortcut FILE TARGET FOLDER         create_shortcut; on success, the shortcut read back
//   capture EXE N                       run_to_end of "EXE N" with both streams captured
//   inherit EXE FOLDER                  start_detached of a stand-in app in FOLDER while this
//                                       program holds an inheritable pipe end: says whether
//                                       the app got a copy of it
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "platform/folder_size.h"
#include "platform/process.h"
#include "shell_tasks.h"
#include "uninstall_entry.h"
#include "platform/win32.h"

namespace {

void say(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

uint64_t file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<HANDLE> started;

void start(const std::string& exe, const std::string& folder) {
    std::wstring wexe = to_wide(exe);
    std::wstring log = wexe.substr(0, wexe.find_last_of(L'\\') + 1) + L"launch-log.txt";
    uint64_t before = file_size(log);
    std::wstring line = L"\"" + wexe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, to_wide(folder).c_str(), &si,
                        &pi)) {
        say("start failed " + std::to_string(GetLastError()));
        return;
    }
    CloseHandle(pi.hThread);
    started.push_back(pi.hProcess);
    for (int i = 0; i < 200 && file_size(log) == before; ++i) Sleep(50);
    say(file_size(log) > before ? "started " + std::to_string(started.size() - 1) : "start not logged");
}

std::string read_back(const std::string& file) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return "no shell link object";
    }
    IPersistFile* persist = nullptr;
    std::string result = "unreadable";
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(to_wide(file).c_str(), STGM_READ))) {
            wchar_t target[MAX_PATH] = L"", folder[MAX_PATH] = L"", icon[MAX_PATH] = L"", about[MAX_PATH] = L"";
            int index = -1;
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            link->GetWorkingDirectory(folder, MAX_PATH);
            link->GetIconLocation(icon, MAX_PATH, &index);
            link->GetDescription(about, MAX_PATH);
            result = "target=" + from_wide(target) + "|folder=" + from_wide(folder) + "|icon=" + from_wide(icon) +
                     "," + std::to_string(index) + "|description=" + from_wide(about);
        }
        persist->Release();
    }
    link->Release();
    return result;
}

void capture(const std::string& exe, const std::string& count) {
    Command command;
    command.program = exe;
    command.args = {count};
    command.input = StreamMode::null_device;
    command.output = StreamMode::capture;
    command.error = StreamMode::capture;
    Result<Finished> done = run_to_end(command);
    if (!done.ok()) {
        say("capture failed: " + done.error());
        return;
    }
    const Finished& f = done.value();
    size_t n = std::stoul(count);
    say("exit " + std::to_string(f.exit_code) + " output " +
        (f.output == std::string(n, 'o') ? "whole" : "wrong (" + std::to_string(f.output.size()) + " bytes)") +
        " error " +
        (f.error == std::string(n, 'e') + "end" ? "whole" : "wrong (" + std::to_string(f.error.size()) + " bytes)"));
}

// A child gets the handles of its standard streams and nothing else of ours, even a handle
// that is marked inheritable.
void inherit(const std::string& exe, const std::string& folder) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        say("no pipe");
        return;
    }
    std::wstring wexe = to_wide(exe);
    std::wstring log = wexe.substr(0, wexe.find_last_of(L'\\') + 1) + L"launch-log.txt";
    uint64_t before = file_size(log);
    Command app;
    app.program = exe;
    app.working_dir = folder;
    Status launched = start_detached(app);
    if (!launched.ok()) {
        say("start failed: " + launched.error());
        return;
    }
    for (int i = 0; i < 200 && file_size(log) == before; ++i) Sleep(50);
    CloseHandle(write_end);
    // With our end closed, the pipe is broken unless the app holds a copy of it.
    DWORD available = 0;
    bool broken = !PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) &&
                  GetLastError() == ERROR_BROKEN_PIPE;
    CloseHandle(read_end);
    say(file_size(log) == before ? "start not logged" : broken ? "not inherited" : "inherited");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    CoInitialize(nullptr);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(from_wide(argv[i]));
    size_t i = 0;
    auto arg = [&]() -> std::string { return i < args.size() ? args[i++] : std::string(); };
    while (i < args.size()) {
        std::string op = arg();
        if (op == "size") {
            say(std::to_string(dir_size(arg())));
        } else if (op == "hide") {
            say(SetFileAttributesW(to_wide(arg()).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) ? "hidden"
                                                                                                        : "not hidden");
        } else if (op == "register") {
            std::string folder = arg(), app = arg(), uninstaller = arg(), version = arg(), server = arg();
            register_uninstall(folder, app, uninstaller, version, server);
            say("registered");
        } else if (op == "start") {
            std::string exe = arg(), folder = arg();
            start(exe, folder);
        } else if (op == "running") {
            size_t n = std::stoul(arg());
            say(n < started.size() && WaitForSingleObject(started[n], 0) == WAIT_TIMEOUT ? "running" : "ended");
        } else if (op == "end") {
            size_t n = std::stoul(arg());
            if (n < started.size()) TerminateProcess(started[n], 0);
            say("ended");
        } else if (op == "stop") {
            say(stop_running_app(arg()) ? "true" : "false");
        } else if (op == "shortcut") {
            std::string file = arg(), target = arg(), folder = arg();
            Status made = create_shortcut(file, target, folder);
            say(made.ok() ? "made " + read_back(file) : made.error());
        } else if (op == "capture") {
            std::string exe = arg(), count = arg();
            capture(exe, count);
        } else if (op == "inherit") {
            std::string exe = arg(), folder = arg();
            inherit(exe, folder);
        } else {
            say("unknown operation " + op);
            return 2;
        }
    }
    for (HANDLE h : started) TerminateProcess(h, 0);
    return 0;
}
