// Stands for a program that someone left in a downloads folder under a name the setup
// program must never run: appends its command line to C:\planted-log.txt and exits.
#include <windows.h>

#include "append_log.h"

int wmain() {
    append_log(L"C:\\planted-log.txt", utf8(GetCommandLineW()) + "\n");
    return 0;
}
