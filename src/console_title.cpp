/*
 * Sets the console window's title to CONSOLE_TITLE.
 */
#include "console_title.h"

#include "platform/console.h"

void set_console_title() { platform_set_console_title(CONSOLE_TITLE); }
