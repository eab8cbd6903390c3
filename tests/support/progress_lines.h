// The progress line as a test expects it, built from its layout here rather than by the
// program's own drawing code: "\r  {label} [{bar}] {NNN}%", 25 cells of which each 4% fill one.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// The bar's 25 cells, the first `filled` of them full.
inline std::string bar_cells(int filled) {
    std::string cells;
    for (int i = 0; i < 25; ++i) cells += i < filled ? "\u2588" : "\u2591";
    return cells;
}

// One drawing of the line at `percent` (above 100 it shows 100).
inline std::string bar_line(std::string_view label, int percent) {
    int shown = std::min(percent, 100);
    std::string number = std::to_string(shown);
    number.insert(0, 3 - std::min<size_t>(number.size(), 3), ' ');
    return "\r  " + std::string(label) + " [" + bar_cells(shown / 4) + "] " + number + "%";
}
