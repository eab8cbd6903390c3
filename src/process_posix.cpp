// Host twin of the process layer, so that the portable parts link and can be tried natively.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "files.h"
#include "process.h"

extern char** environ;

namespace {

// Starts the program with posix_spawn and returns its pid. Capturing any of the three streams is
// refused before anything starts. The raw argument text reaches the program as one word: raw_args
// "-a -b" gives argv {program, "-a -b"}.
Result<pid_t> spawn(const Command& command) {
    if (command.input == StreamMode::capture || command.output == StreamMode::capture ||
        command.error == StreamMode::capture) {
        return fail("capturing a stream is not supported here");
    }
    std::vector<std::string> words = {command.program};
    if (command.raw_args) {
        words.push_back(*command.raw_args);
    } else {
        words.insert(words.end(), command.args.begin(), command.args.end());
    }
    std::vector<char*> argv;
    // The pointers point into words, which must outlive the posix_spawn call below.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A stream left as inherit gets no file action, so the child shares that descriptor with us.
    if (command.input == StreamMode::null_device) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.output == StreamMode::null_device) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (command.error == StreamMode::null_device) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
    // The file actions are destroyed on both outcomes before rc is checked.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_text(static_cast<uint32_t>(rc)));
    return pid;
}

}  // namespace

Result<Finished> run_to_end(const Command& command) {
    Result<pid_t> pid = spawn(command);
    if (!pid.ok()) return Error{pid.error()};
    int status = 0;
    // A wait interrupted by a signal is simply retried.
    while (waitpid(pid.value(), &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(static_cast<uint32_t>(errno)));
    }
    Finished finished;
    // A child ended by a signal reports 255 rather than the signal number.
    finished.exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 255u;
    return finished;
}

// The pid is dropped without waitpid.
Status start_detached(const Command& command) {
    Result<pid_t> pid = spawn(command);
    if (!pid.ok()) return Error{pid.error()};
    return success();
}

std::string system_program(std::string_view relative_path) {
    // When there is no backslash, npos + 1 wraps to 0 and the whole path is kept.
    // "WindowsPowerShell\v1.0\powershell.exe" gives "/bin/powershell".
    std::string name(relative_path.substr(relative_path.find_last_of('\\') + 1));
    // The size check keeps a name that is just ".exe" as it is.
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return "/bin/" + name;
}
