/*
 * Builds the startup banner, full block characters forming logo rows beside the product's lines,
 * as one string with empty lines around it, and writes it to the console.
 */
#include "banner.h"

#include "platform/console.h"

std::string banner_text() {
    return "\n"
           "   \u2588\u2588   \u2588\u2588 \u2588\u2588\u2588\u2588\u2588\u2588\u2588   Vexlo Connect\n"
           "   \u2588\u2588   \u2588\u2588 \u2588\u2588        Team chat for your desktop\n"
           "   \u2588\u2588   \u2588\u2588 \u2588\u2588\u2588\u2588\u2588\n"
           "    \u2588\u2588 \u2588\u2588  \u2588\u2588        by Vexlo Industries\n"
           "     \u2588\u2588\u2588   \u2588\u2588\u2588\u2588\u2588\u2588\u2588\n"
           "\n";
}

void print_banner() { console_write(banner_text()); }
