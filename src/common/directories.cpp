/*
 * Finds and keeps the module path and the install, configuration and ramps directories, each
 * worked out once, cut to the path limit and held for the life of the process. An environment
 * variable sets each directory; otherwise ramps derive from configuration, configuration from
 * install, and install from the module path. An empty kept directory is handed out as null, while
 * the module path is handed out as it is. reset_directories clears every kept text so tests can
 * start over.
 */
#include "common/directories.h"

#include <cctype>
#include <cstring>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "qx/common.h"

namespace qx::common {
namespace {

// Each text is worked out on first use and kept for the life of the process.
struct DirectoryTexts {
    // Each flag is set before its text is worked out, so a lookup that finds nothing is not tried
    // again until reset_directories.
    bool moduleRead = false;
    std::optional<std::string> moduleOverride;
    char module[QX_PATH_MAX + 1] = {};
    bool installRead = false;
    char install[QX_PATH_MAX + 1] = {};
    bool configRead = false;
    char config[QX_PATH_MAX + 1] = {};
    bool rampsRead = false;
    char ramps[QX_PATH_MAX + 1] = {};
};
DirectoryTexts texts;

// cut_path leaves at most QX_PATH_MAX characters, so the text and its terminator fit the buffer.
void keep(char (&buffer)[QX_PATH_MAX + 1], const std::string &text)
{
    std::string cut = cut_path(text);
    std::memcpy(buffer, cut.c_str(), cut.size() + 1);
}

const char *or_null(const char *text)
{
    return text[0] == '\0' ? nullptr : text;
}

bool windows_form(std::string_view p)
{
    // Any slash makes the text POSIX; otherwise a drive prefix such as "c:" or any backslash makes
    // it Windows form.
    if (p.find('/') != std::string_view::npos)
        return false;
    bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    return drive || p.find('\\') != std::string_view::npos;
}

} // namespace

std::string cut_path(std::string text)
{
    if (text.size() > QX_PATH_MAX)
        text.resize(QX_PATH_MAX);
    return text;
}

std::string install_dir_from_module_path(std::string_view module)
{
    if (windows_form(module)) {
        auto cut = module.rfind('\\');
        if (cut == std::string_view::npos)
            return std::string();
        std::string_view dir = module.substr(0, cut);
        // A directory of three characters or fewer, such as "c:", is kept as it is. A longer one
        // loses one more component, so "d:\app\bin" becomes "d:\app".
        if (dir.size() > 3) {
            cut = dir.rfind('\\');
            dir = cut == std::string_view::npos ? std::string_view() : dir.substr(0, cut);
        }
        return std::string(dir);
    }
    // POSIX: the parent of the executable's directory, but never above the root.
    auto parent = [](std::string_view p) -> std::string_view {
        auto cut = p.rfind('/');
        if (cut == std::string_view::npos)
            return std::string_view();
        return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
    };
    std::string_view dir = parent(module);
    // For "/opt/qx/bin/host" the parent is "/opt/qx/bin" and the result is "/opt/qx". For "/host"
    // the result stays "/", and a name with no slash gives an empty text.
    if (dir.empty() || dir == "/")
        return std::string(dir);
    return std::string(parent(dir));
}

void reset_directories(std::optional<std::string> module)
{
    texts = DirectoryTexts{};
    texts.moduleOverride = std::move(module);
}

} // namespace qx::common

using namespace qx::common;
namespace platform = qx::platform;

extern "C" {

QX_API const char *u_module_path(void)
try {
    if (!texts.moduleRead) {
        texts.moduleRead = true;
        auto path = texts.moduleOverride ? texts.moduleOverride : platform::executable_path();
        // In lower case where the system compares names without regard to case.
        keep(texts.module, path ? platform::comparable_path(*path) : std::string());
    }
    return texts.module;
} catch (...) {
    return qx::c_entry_failed("");
}

QX_API const char *u_install_dir(void)
try {
    if (!texts.installRead) {
        texts.installRead = true;
        if (auto env = platform::secure_environment("QX_INSTALL_DIR")) {
            keep(texts.install, *env);
        } else {
            keep(texts.install, install_dir_from_module_path(u_module_path()));
            // Only a derived directory is reported; one set by the environment is not.
            if (texts.install[0] != '\0')
                u_msg_sink("Install directory: %s\n", texts.install);
        }
    }
    return or_null(texts.install);
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

QX_API const char *u_config_dir(void)
try {
    if (!texts.configRead) {
        texts.configRead = true;
        if (auto env = platform::secure_environment("QX_CONFIG_DIR")) {
            keep(texts.config, *env);
        } else if (const char *install = u_install_dir()) {
            // The "cfg" subdirectory is used when it exists, else the install directory itself.
            // With no install directory the text stays empty and the call gives null.
            std::string cfg = std::string(install) + "/cfg";
            keep(texts.config, platform::is_directory(cfg) ? cfg : std::string(install));
        }
    }
    return or_null(texts.config);
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

QX_API const char *u_ramps_dir(void)
try {
    if (!texts.rampsRead) {
        texts.rampsRead = true;
        if (auto env = platform::secure_environment("QX_RAMPS_DIR")) {
            keep(texts.ramps, *env);
        } else if (const char *config = u_config_dir()) {
            // Without the variable, ramps live under the configuration directory, made here when
            // it is missing.
            keep(texts.ramps, std::string(config) + "/ramps");
            // A failure shows later, when the ramps cannot be read.
            if (!platform::is_directory(texts.ramps))
                platform::make_directory(texts.ramps);
        }
    }
    return or_null(texts.ramps);
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

} // extern "C"
