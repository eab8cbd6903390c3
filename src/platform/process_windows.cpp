#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace {

// The attribute list that names the handles a child may inherit.
struct AttributeList {
    std::vector<unsigned char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (list != nullptr) DeleteProcThreadAttributeList(list);
    }
};

// Each capture pipe gets a name of its own within this process.
unsigned next_pipe_serial = 0;

// A captured stream: our end reads with overlapped I/O, which an anonymous pipe can't do, so
// it is a named pipe with one instance; the child's end is a plain inheritable handle.
// FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail if someone else holds the name.
Result<Handle> make_capture_pipe(Handle& ours) {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\vexlo-setup-%lu-%u-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()), next_pipe_serial++,
                  static_cast<unsigned long>(GetTickCount()));
    ours = Handle(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   1, 65536, 65536, 0, nullptr));
    if (!ours.valid()) return last_os_error();
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle theirs(CreateFileW(name, GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirs.valid()) return last_os_error();
    return theirs;
}

// The child's handle for one standard stream, inheritable; a null handle when the setup
// program has none to pass on. For a captured stream `ours` receives the reading end.
Result<Handle> child_stream(StreamMode mode, DWORD which, Handle& ours) {
    const bool for_writing = which != STD_INPUT_HANDLE;
    switch (mode) {
    case StreamMode::inherit: {
        // Our own handle may not be inheritable, so the child gets an inheritable copy.
        HANDLE own = GetStdHandle(which);
        if (!HandleTraits::valid(own)) return Handle();
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
            return Handle();
        }
        return Handle(copy);
    }
    case StreamMode::null_device: {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        Handle null_device(CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                       nullptr));
        if (!null_device.valid()) return last_os_error();
        return null_device;
    }
    case StreamMode::capture:
        if (!for_writing) return fail("standard input can't be captured");
        return make_capture_pipe(ours);
    }
    return fail("unknown stream mode");
}

struct Child {
    Handle process;
    Handle output;  // our end of the captured standard output
    Handle error;   // our end of the captured standard error
};

Result<Child> start(const Command& command) {
    std::string line = build_command_line(command);
    if (line.find('\0') != std::string::npos) return fail("argument holds a NUL character");
    std::wstring wline = to_wide(line);
    std::wstring wprogram = to_wide(command.program);
    std::wstring wdir = command.working_dir ? to_wide(*command.working_dir) : std::wstring();

    Child child;
    Handle unused;
    Handle input = TRY(child_stream(command.input, STD_INPUT_HANDLE, unused));
    Handle output = TRY(child_stream(command.output, STD_OUTPUT_HANDLE, child.output));
    Handle error = TRY(child_stream(command.error, STD_ERROR_HANDLE, child.error));

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input.get();
    info.StartupInfo.hStdOutput = output.get();
    info.StartupInfo.hStdError = error.get();

    // The child inherits these three handles and nothing else of ours.
    std::vector<HANDLE> inherited;
    for (const Handle* h : {&input, &output, &error}) {
        if (h->valid()) inherited.push_back(h->get());
    }
    DWORD flags = command.no_window ? CREATE_NO_WINDOW : 0;
    AttributeList attributes;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_os_error();
        attributes.list = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return last_os_error();
        }
        info.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION started{};
    if (!CreateProcessW(wprogram.c_str(), wline.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                        flags, nullptr, command.working_dir ? wdir.c_str() : nullptr, &info.StartupInfo,
                        &started)) {
        return last_os_error();
    }
    Handle thread(started.hThread);  // not needed: it closes on the way out
    child.process = Handle(started.hProcess);
    // The child's ends close here as `input`, `output` and `error` go out of scope, so that
    // a captured stream ends when the child (and whatever inherited it) has closed it.
    return child;
}

// One captured stream being read with overlapped reads.
struct StreamReader {
    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    bool pending = false;
    char buffer[16384];
    std::string* sink = nullptr;
};

bool is_end(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF; }

// Issues reads until one stays pending or the stream ends. A stream that ended, or failed,
// has its pipe closed, so that a child still writing to it gets an error instead of
// blocking. Returns false when a read failed.
bool read_on(StreamReader& reader) {
    while (true) {
        reader.overlapped = OVERLAPPED{};
        reader.overlapped.hEvent = reader.event.get();
        if (!ReadFile(reader.pipe.get(), reader.buffer, sizeof reader.buffer, nullptr, &reader.overlapped)) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                reader.pending = true;
                return true;
            }
            reader.pipe.reset();
            return is_end(error);
        }
        // Finished at once; the count comes from the OVERLAPPED record.
        DWORD got = 0;
        if (!GetOverlappedResult(reader.pipe.get(), &reader.overlapped, &got, FALSE)) {
            DWORD error = GetLastError();
            reader.pipe.reset();
            return is_end(error);
        }
        reader.sink->append(reader.buffer, got);
    }
}

// Reads both captured streams to their end as data arrives on either, so that a child
// writing much to one of them never stalls on a full pipe while we wait on the other.
Status read_streams(Handle& output, Handle& error, std::string& output_text, std::string& error_text) {
    StreamReader readers[2];
    readers[0].pipe = std::move(output);
    readers[0].sink = &output_text;
    readers[1].pipe = std::move(error);
    readers[1].sink = &error_text;
    bool failed = false;
    for (StreamReader& reader : readers) {
        if (!reader.pipe.valid()) continue;
        reader.event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!reader.event.valid()) {
            reader.pipe.reset();
            failed = true;
            continue;
        }
        if (!read_on(reader)) failed = true;
    }
    while (true) {
        HANDLE events[2];
        StreamReader* waiting[2];
        DWORD count = 0;
        for (StreamReader& reader : readers) {
            if (reader.pending) {
                events[count] = reader.event.get();
                waiting[count++] = &reader;
            }
        }
        if (count == 0) break;
        DWORD signalled = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (signalled >= WAIT_OBJECT_0 + count) {
            // The wait's own error, before the calls below replace it.
            Error waited = last_os_error();
            // Give up reading: cancel what is in flight before its buffer goes away.
            for (DWORD i = 0; i < count; ++i) {
                DWORD ignored = 0;
                CancelIoEx(waiting[i]->pipe.get(), &waiting[i]->overlapped);
                GetOverlappedResult(waiting[i]->pipe.get(), &waiting[i]->overlapped, &ignored, TRUE);
                waiting[i]->pending = false;
                waiting[i]->pipe.reset();
            }
            return waited;
        }
        StreamReader& reader = *waiting[signalled - WAIT_OBJECT_0];
        reader.pending = false;
        DWORD got = 0;
        if (GetOverlappedResult(reader.pipe.get(), &reader.overlapped, &got, FALSE)) {
            reader.sink->append(reader.buffer, got);
            if (!read_on(reader)) failed = true;
        } else {
            DWORD code = GetLastError();
            reader.pipe.reset();
            if (!is_end(code)) failed = true;
        }
    }
    if (failed) return fail("couldn't read the program's output");
    return success();
}

}  // namespace

Result<Finished> run_to_end(const Command& command) {
    Child child = TRY(start(command));
    Finished finished;
    // Reading ends only when both streams have ended; any pipe left is closed by then, so the
    // wait below cannot hang on a child blocked writing to us.
    Status read = read_streams(child.output, child.error, finished.output, finished.error);
    if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) return last_os_error();
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process.get(), &code)) return last_os_error();
    if (!read.ok()) return read.take_error();
    finished.exit_code = code;
    return finished;
}

Status start_without_waiting(const Command& command) {
    TRY(start(command));
    return success();
}

std::string system_program(std::string_view relative_path) {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    std::string dir = (n > 0 && n < MAX_PATH) ? from_wide(std::wstring_view(buffer, n))
                                              : std::string("C:\\Windows\\System32");
    return path_join(dir, relative_path);
}
