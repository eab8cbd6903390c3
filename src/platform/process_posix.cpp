// Host twin of the process layer, so that the portable parts link and can be tried natively:
// the same Command record run with posix_spawn.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/os_error.h"
#include "platform/posix_fd.h"
#include "platform/process.h"

extern char** environ;

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Child {
    pid_t pid = -1;
    Fd output;
    Fd error;
};

// Sets up one standard stream of the child; a captured one leaves our reading end in `ours`.
Status child_stream(FileActions& fa, StreamMode mode, int target, Fd& ours, Fd& theirs) {
    switch (mode) {
    case StreamMode::inherit:
        return success();
    case StreamMode::null_device:
        posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        return success();
    case StreamMode::capture: {
        if (target == 0) return fail("standard input can't be captured");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return last_os_error();
        ours = Fd(ends[0]);
        theirs = Fd(ends[1]);
        posix_spawn_file_actions_adddup2(&fa.actions, theirs.get(), target);
        return success();
    }
    }
    return fail("unknown stream mode");
}

Result<Child> start(const Command& command) {
    std::vector<std::string> argv_text{command.program};
    if (command.raw_args) {
        // The host has no command-line rules of Windows: the raw text travels as one word.
        argv_text.push_back(*command.raw_args);
    } else {
        argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    }
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
        if (arg.find('\0') != std::string::npos) return fail("argument holds a NUL character");
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    FileActions fa;
    Child child;
    Fd unused, out_theirs, err_theirs, in_theirs;
    TRY(child_stream(fa, command.input, 0, unused, in_theirs));
    TRY(child_stream(fa, command.output, 1, child.output, out_theirs));
    TRY(child_stream(fa, command.error, 2, child.error, err_theirs));
    if (command.working_dir) posix_spawn_file_actions_addchdir_np(&fa.actions, command.working_dir->c_str());

    int code = posix_spawn(&child.pid, command.program.c_str(), &fa.actions, nullptr, argv.data(), environ);
    if (code != 0) return os_error(static_cast<uint32_t>(code));
    return child;
}

// Reads both captured streams until each has ended, whichever has data first.
Status read_streams(Fd& output, Fd& error, std::string& output_text, std::string& error_text) {
    Fd* fds[2] = {&output, &error};
    std::string* sinks[2] = {&output_text, &error_text};
    Status result = success();
    char buffer[16384];
    while (output.valid() || error.valid()) {
        pollfd polled[2];
        int which[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i]->valid()) {
                polled[count] = pollfd{fds[i]->get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR) continue;
            result = last_os_error();
            output.reset();
            error.reset();
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (polled[k].revents == 0) continue;
            int i = which[k];
            ssize_t n = ::read(fds[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (n < 0) result = last_os_error();
                fds[i]->reset();
            }
        }
    }
    return result;
}

}  // namespace

Result<Finished> run_to_end(const Command& command) {
    Child child = TRY(start(command));
    Finished finished;
    Status read = read_streams(child.output, child.error, finished.output, finished.error);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) return last_os_error();
    }
    if (!read.ok()) return read.take_error();
    finished.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                           : 128u + static_cast<uint32_t>(WTERMSIG(status));
    return finished;
}

// The child is not reaped; on the host only tests start programs this way.
Status start_without_waiting(const Command& command) {
    TRY(start(command));
    return success();
}

// The host has no system folder of Windows programs: "/bin/" and the file name without its
// ".exe", which for the programs the setup uses names nothing.
std::string system_program(std::string_view relative_path) {
    std::string_view name = file_name(relative_path);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
    return "/bin/" + std::string(name);
}
