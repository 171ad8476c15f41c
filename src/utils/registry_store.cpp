// The registry stand-in: a text store, "registry.txt" in the configuration
// directory, read afresh at every query.  Layout in docs/registry_store.md.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "qx/utils.h"

namespace {

// Whitespace is trimmed from both ends; each char is cast to unsigned char first because isspace
// and toupper are undefined for negative values other than EOF.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Upper case, '\' separators, no empty parts: the form in which key paths compare.
std::string normal_key(std::string_view key)
{
    std::string out;
    std::size_t i = 0;
    while (i < key.size()) {
        std::size_t end = key.find_first_of("\\/", i);
        if (end == std::string_view::npos)
            end = key.size();
        std::string_view part = trim(key.substr(i, end - i));
        if (!part.empty()) {
            if (!out.empty())
                out += '\\';
            out += upper(part);
        }
        // When no separator is left, end equals the size and the loop ends; a trailing separator
        // adds no empty part.
        i = end + 1;
    }
    return out;
}

// The match ignores case and accepts the name with or without "HKEY_", or the short form. Both
// "hkey_local_machine" and "HKLM" give QX_REG_LOCAL_MACHINE. An unknown root gives nullopt, so its
// sections never match.
std::optional<int> root_code(std::string_view name)
{
    std::string n = upper(trim(name));
    if (n.rfind("HKEY_", 0) == 0)
        n.erase(0, 5);
    struct Root {
        const char *name, *short_name;
        int code;
    } roots[] = {
        {"CLASSES_ROOT", "HKCR", QX_REG_CLASSES_ROOT},     {"CURRENT_USER", "HKCU", QX_REG_CURRENT_USER},
        {"LOCAL_MACHINE", "HKLM", QX_REG_LOCAL_MACHINE},   {"USERS", "HKU", QX_REG_USERS},
        {"CURRENT_CONFIG", "HKCC", QX_REG_CURRENT_CONFIG},
    };
    for (const auto &r : roots)
        if (n == r.name || n == r.short_name)
            return r.code;
    return std::nullopt;
}

// Quotes are stripped only as a pair at both ends; a lone quote stays part of the text.
std::string_view unquote(std::string_view s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

// key is set once any section header matched. value is set when a line with the wanted name was
// seen in a matching section. text is empty when that value is typed.
struct Found {
    bool key = false;
    std::optional<std::string> text; // the value, when it is a string
    bool value = false;
};

// The stream is read to its end without stopping at a match. The last matching line decides the
// result, and a later typed line clears the text of an earlier string line.
Found look_up(std::istream &in, int root, const std::string &key, const std::string &value_name)
{
    Found found;
    bool in_key = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trim(line);
        if (l.empty() || l[0] == '#' || l[0] == ';')
            continue;
        // The header is split at its first separator, so "[HKLM\Software\X]" gives root "HKLM" and
        // path "Software\X". A header with no separator has an empty path and matches only an
        // empty key.
        if (l.front() == '[' && l.back() == ']') {
            std::string_view inner = l.substr(1, l.size() - 2);
            std::size_t sep = inner.find_first_of("\\/");
            std::string_view root_name = inner.substr(0, sep);
            std::string_view path =
                sep == std::string_view::npos ? std::string_view() : inner.substr(sep + 1);
            auto code = root_code(root_name);
            in_key = code && *code == root && normal_key(path) == key;
            found.key = found.key || in_key;
            continue;
        }
        if (!in_key)
            continue;
        std::size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Names are unquoted and upper-cased before comparing, so Name, "name" and NAME all match
        // a wanted "NAME".
        std::string name = upper(unquote(trim(l.substr(0, eq))));
        if (name != value_name)
            continue;
        std::string_view v = trim(l.substr(eq + 1));
        found.value = true;
        // Only the first six characters are examined, which is enough for "DWORD:", "QWORD:" and
        // "HEX:" in any case.
        std::string prefix = upper(v.substr(0, std::min<std::size_t>(v.size(), 6)));
        bool typed =
            prefix.rfind("DWORD:", 0) == 0 || prefix.rfind("QWORD:", 0) == 0 || prefix.rfind("HEX:", 0) == 0;
        if (typed)
            found.text.reset();
        else
            found.text = std::string(unquote(v));
    }
    return found;
}

} // namespace

extern "C" QX_API int u_read_registry_string(int root, const char *subKey, const char *valueName,
                                             char *buffer, int capacity)
try {
    // Returns 0 on success and 1 on any failure; on failure the buffer is left untouched.
    if (subKey == nullptr || buffer == nullptr || capacity <= 0)
        return 1;
    const char *config = u_config_dir();
    if (config == nullptr)
        return 1;
    std::ifstream in = qx::platform::open_input(std::string(config) + "/registry.txt", std::ios::in);
    if (!in)
        return 1;
    // A null or empty value name looks up the entry named "@".
    std::string name = valueName == nullptr || valueName[0] == '\0' ? "@" : upper(valueName);
    Found f = look_up(in, root, normal_key(subKey), name);
    // The text must fit with its terminating null: "abc" needs a capacity of at least 4. A missing
    // key, a missing value or a typed value all fail in the same way.
    if (!f.key || !f.value || !f.text || f.text->size() + 1 > static_cast<std::size_t>(capacity))
        return 1;
    const std::string &text = *f.text;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
} catch (...) {
    return qx::c_entry_failed(1);
}
