#pragma once

inline constexpr const char* CONSOLE_TITLE = "Vexlo Connect Setup";

// Sets the console window's title through the system's command interpreter; failures are
// ignored.
void set_console_title();
