#include "console_title.h"

#include <string>

#include "process.h"

void set_console_title() {
    Command command;
    command.program = system_program("cmd.exe");
    command.args = {"/c", std::string("title ") + CONSOLE_TITLE};
    (void)run_to_end(command);
}
