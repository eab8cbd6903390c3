// The host twins' file descriptor owner. Only *_posix.cpp files include it.
#pragma once

#include <unistd.h>

#include "base/owned.h"

struct FdTraits {
    using type = int;
    static type empty() { return -1; }
    static bool valid(type fd) { return fd >= 0; }
    static void release(type fd) { ::close(fd); }
};
using Fd = Owned<FdTraits>;
