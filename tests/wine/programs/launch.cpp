// Starts a program with an environment and standard input chosen by the test, which Wine
// would otherwise override (it sets LOCALAPPDATA, APPDATA and USERPROFILE itself).
//   launch.exe [--set NAME=VALUE] [--set-surrogate NAME] [--unset NAME] [--cwd DIR]
//              [--raw COMMANDLINE] [--stdin-closed] -- PROGRAM [ARGS...]
// Returns the program's exit code; prints nothing of its own.
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Orders names without regard to case, so --set and --unset hit an inherited variable however it
// is cased, and each name appears once in the built block.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

// Quotes an argument so the usual Windows command-line splitting gives it back unchanged:
// backslashes are doubled only before a quote or the closing quote, and each quote gets one extra
// backslash. An empty argument becomes "". Example: say "hi" becomes "say \"hi\"".
std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::map<std::wstring, std::wstring, NoCase> env;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            // The search starts at index 1 so that entries whose name itself begins with '=' keep
            // that character in the name.
            size_t eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    const wchar_t* cwd = nullptr;
    const wchar_t* raw = nullptr;
    bool stdin_closed = false;
    int i = 1;
    for (; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--") {
            ++i;
            break;
        } else if (a == L"--set" && i + 1 < argc) {
            std::wstring kv = argv[++i];
            size_t eq = kv.find(L'=');
            // A --set without '=' gives the name an empty value; it does not remove the variable.
            env[kv.substr(0, eq)] = eq == std::wstring::npos ? L"" : kv.substr(eq + 1);
        } else if (a == L"--set-surrogate" && i + 1 < argc) {
            // Appends a lone high surrogate, which leaves the value invalid UTF-16.
            std::wstring value = L"C:\\bad";
            value += static_cast<wchar_t>(0xD800);
            env[argv[++i]] = value;
        } else if (a == L"--unset" && i + 1 < argc) {
            env.erase(argv[++i]);
        } else if (a == L"--cwd" && i + 1 < argc) {
            cwd = argv[++i];
        } else if (a == L"--raw" && i + 1 < argc) {
            raw = argv[++i];
        } else if (a == L"--stdin-closed") {
            stdin_closed = true;
        } else {
            // An unknown option, or an option missing its value, ends with 250 before anything
            // starts.
            return 250;
        }
    }
    if (i >= argc) return 251;
    std::wstring program = argv[i];
    std::wstring line;
    // --raw passes a command line exactly as given, even one quote would never produce; the
    // program path still comes from the argument after --.
    if (raw) {
        line = raw;
    } else {
        line = quote(program);
        for (int k = i + 1; k < argc; ++k) line += L" " + quote(argv[k]);
    }
    std::wstring block;
    // Entries come out sorted by the case-insensitive map; each ends in NUL, and one more NUL ends
    // the block, as CREATE_UNICODE_ENVIRONMENT expects of a wide block.
    for (const auto& [name, value] : env) block += name + L"=" + value + L'\0';
    block += L'\0';

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // With --stdin-closed the child gets a null standard input handle instead of ours.
    si.hStdInput = stdin_closed ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> cmdline(line.begin(), line.end());
    cmdline.push_back(0);
    // Inheritance is on so the child receives these standard handles; 252 reports a failed start.
    if (!CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        block.data(), cwd, &si, &pi)) {
        return 252;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    // 253 remains only if the exit code cannot be read.
    DWORD code = 253;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
