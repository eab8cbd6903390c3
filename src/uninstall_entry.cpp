/*
 * Writes and removes the app's entry under the current user's Uninstall key by running reg.exe.
 * uninstall_values lists the nine values. register_uninstall measures the folder and runs one reg
 * add per value. unregister_uninstall deletes the whole key in one run. The results of every run
 * are discarded.
 */
#include "uninstall_entry.h"

#include "platform/folder_size.h"
#include "locations.h"

std::vector<UninstallValue> uninstall_values(const std::string& install_folder, const std::string& app_path,
                                             const std::string& uninstaller_path, const std::string& version,
                                             const std::string& server, uint64_t folder_bytes) {
    return {
        {"DisplayName", "REG_SZ", std::string(PRODUCT_NAME)},
        {"DisplayVersion", "REG_SZ", version},
        {"Publisher", "REG_SZ", std::string(PUBLISHER)},
        {"DisplayIcon", "REG_SZ", app_path},
        {"InstallLocation", "REG_SZ", install_folder},
        {"UninstallString", "REG_SZ", quote_program(uninstaller_path) + " --uninstall"},
        {"URLInfoAbout", "REG_SZ", server},
        {"NoModify", "REG_DWORD", "1"},
        {"EstimatedSize", "REG_DWORD", std::to_string(folder_bytes >> 10)},
    };
}

Command reg_add_command(const UninstallValue& value) {
    Command reg;
    reg.program = system_program("reg.exe");
    // The /f switch makes reg overwrite an existing value without prompting, so running this again
    // replaces the earlier entry.
    reg.args = {"add", std::string(UNINSTALL_KEY), "/v", std::string(value.name), "/t", std::string(value.kind),
                "/d", value.data, "/f"};
    reg.output = StreamMode::null_device;
    reg.error = StreamMode::null_device;
    return reg;
}

Command reg_delete_command() {
    Command reg;
    reg.program = system_program("reg.exe");
    reg.args = {"delete", std::string(UNINSTALL_KEY), "/f"};
    reg.output = StreamMode::null_device;
    reg.error = StreamMode::null_device;
    return reg;
}

void register_uninstall(const std::string& install_folder, const std::string& app_path,
                        const std::string& uninstaller_path, const std::string& version,
                        const std::string& server) {
    // The folder is measured before any value is written, so the size reflects the files already
    // in place.
    uint64_t folder_bytes = dir_size(install_folder);
    std::vector<UninstallValue> values =
        uninstall_values(install_folder, app_path, uninstaller_path, version, server, folder_bytes);
    for (const UninstallValue& value : values) {
        (void)run_to_end(reg_add_command(value));
    }
}

void unregister_uninstall() { (void)run_to_end(reg_delete_command()); }
