// Where the program puts things, and the product's fixed names.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view PRODUCT_NAME = "Vexlo Connect";
inline constexpr std::string_view PUBLISHER = "Vexlo Industries";
inline constexpr std::string_view APP_EXE = "vexlo_connect.exe";
inline constexpr std::string_view UNINSTALLER_EXE = "Uninstall Vexlo Connect.exe";

// %LOCALAPPDATA%\Programs\Vexlo Connect ("." as the base when the variable is unusable).
std::string install_dir();
// %APPDATA%\Microsoft\Windows\Start Menu\Programs\Vexlo Connect.lnk
std::string start_menu_shortcut_path();
// %USERPROFILE%\Desktop\Vexlo Connect.lnk
std::string desktop_shortcut_path();
