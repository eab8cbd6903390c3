#pragma once

inline constexpr const char* CONSOLE_TITLE = "Vexlo Connect Setup";

// Sets the console window's title through the console itself, so that no program is looked
// up or run for it; failures are ignored.
void set_console_title();
