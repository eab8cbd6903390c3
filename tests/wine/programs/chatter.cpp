// Writes much to both standard streams, more than a pipe holds: N bytes of 'e' to standard
// error, then N bytes of 'o' to standard output (with an empty write among them), then
// "end" to standard error; exits with code 7.
//   chatter.exe N
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void put(HANDLE to, char c, unsigned long count) {
    std::string chunk(4096, c);
    while (count > 0) {
        DWORD n = count < chunk.size() ? count : static_cast<DWORD>(chunk.size());
        DWORD written = 0;
        if (!WriteFile(to, chunk.data(), n, &written, nullptr)) ExitProcess(9);
        count -= written;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    unsigned long n = std::wcstoul(argv[1], nullptr, 10);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    put(err, 'e', n);
    put(out, 'o', n / 2);
    DWORD written = 0;
    WriteFile(out, "", 0, &written, nullptr);
    put(out, 'o', n - n / 2);
    WriteFile(err, "end", 3, &written, nullptr);
    return 7;
}
