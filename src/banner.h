#pragma once

#include <string>

// An empty line, the five logo rows with the product's name, line and maker, an empty line.
std::string banner_text();
void print_banner();
