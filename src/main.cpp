// The setup program: without --uninstall it installs or updates Vexlo Connect from the
// release server; with --uninstall it takes it off this computer again.
#include <string>

#include "banner.h"
#include "command_line.h"
#include "console.h"
#include "console_title.h"
#include "failure_report.h"
#include "result.h"

namespace {

Status run_install(const std::string& server) {
    print_banner();
    console_write("  Checking for the latest version...\n");
    (void)server;
    return fail("not built yet");
}

void run_uninstall(const Args& args) {
    (void)args;
    print_banner();
}

}  // namespace

int main() {
    Args args = program_args();
    set_console_title();
    if (find_flag(args, "--uninstall")) {
        run_uninstall(args);
        console_flush();
        return 0;
    }
    Status installed = run_install(server_from_args(args));
    if (!installed.ok()) report_error(installed.error());
    console_flush();
    return 0;
}
