/*
 * Starts programs with CreateProcessW from the command line that build_command_line assembles.
 * Each standard stream is inherited or sent to the NUL device, and capture is refused. run_to_end
 * waits for the process and reads its exit code, while start_detached closes both handles at once.
 * start hands back the raw PROCESS_INFORMATION, so each caller takes charge of closing the process
 * and thread handles; Handle owns one kernel handle and closes it on destruction.
 */
#include <windows.h>

#include <vector>

#include "files.h"
#include "process.h"
#include "text.h"

namespace {

// Converts through text.h's UTF-16 converter, then copies it code unit by code unit into wchar_t.
std::wstring wide(const std::string& utf8) {
    std::u16string w = utf8_to_utf16(utf8);
    return std::wstring(w.begin(), w.end());
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // Both null and INVALID_HANDLE_VALUE count as no handle, since a failed CreateFileW
        // returns the latter.
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

HANDLE open_null_device(bool for_writing) {
    // The handle is made inheritable so the child can receive it as a standard stream. On failure,
    // INVALID_HANDLE_VALUE comes back.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

struct Started {
    PROCESS_INFORMATION info{};
};

Result<Started> start(const Command& command) {
    if (command.output == StreamMode::capture || command.error == StreamMode::capture ||
        command.input == StreamMode::capture) {
        return fail("capturing a stream is not supported");
    }
    std::string line = build_command_line(command);
    // A NUL would end the wide string that CreateProcessW reads and cut the command line short.
    if (line.find('\0') != std::string::npos) return fail("argument holds a NUL character");
    std::wstring wline = wide(line);
    std::wstring wprogram = wide(command.program);
    std::wstring wdir = command.working_dir ? wide(*command.working_dir) : std::wstring();

    Handle null_in, null_out, null_err;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // STARTF_USESTDHANDLES is set only when some stream changes. In that case the streams that
    // stay inherited are filled with our own standard handles, so they stay as they were.
    bool redirect = command.input != StreamMode::inherit || command.output != StreamMode::inherit ||
                    command.error != StreamMode::inherit;
    if (redirect) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        if (command.input == StreamMode::null_device) si.hStdInput = null_in.h = open_null_device(false);
        if (command.output == StreamMode::null_device) si.hStdOutput = null_out.h = open_null_device(true);
        if (command.error == StreamMode::null_device) si.hStdError = null_err.h = open_null_device(true);
    }
    DWORD flags = command.no_window ? CREATE_NO_WINDOW : 0;
    Started started;
    // Handles are inherited only when redirecting, so that the NUL device handles reach the child.
    // wline.data() is passed as writable text because CreateProcessW may modify the command-line
    // buffer.
    if (!CreateProcessW(wprogram.c_str(), wline.data(), nullptr, nullptr, redirect ? TRUE : FALSE,
                        flags, nullptr, command.working_dir ? wdir.c_str() : nullptr, &si,
                        &started.info)) {
        return fail(os_error_text(GetLastError()));
    }
    // null_in, null_out and null_err close on return, after the child has received its copies.
    return started;
}

}  // namespace

Result<Finished> run_to_end(const Command& command) {
    Result<Started> started = start(command);
    if (!started.ok()) return Error{started.error()};
    // Owners are taken at once, so both handles close on every return below.
    Handle process(started.value().info.hProcess);
    Handle thread(started.value().info.hThread);
    if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return fail(os_error_text(GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return fail(os_error_text(GetLastError()));
    Finished finished;
    finished.exit_code = code;
    return finished;
}

Status start_detached(const Command& command) {
    Result<Started> started = start(command);
    if (!started.ok()) return Error{started.error()};
    CloseHandle(started.value().info.hThread);
    CloseHandle(started.value().info.hProcess);
    return success();
}

std::string system_program(std::string_view relative_path) {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // The call returns the length without the NUL. A result of 0 (failure) or one of MAX_PATH or
    // more (buffer too small) falls back to the usual system folder.
    std::string dir = (n > 0 && n < MAX_PATH)
                          ? utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n))
                          : std::string("C:\\Windows\\System32");
    // relative_path is appended after one backslash, unchanged.
    return dir + "\\" + std::string(relative_path);
}
