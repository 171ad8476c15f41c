// Profile (INI) lookup over a text or a file.
#include "common/profile.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/open_file.h"

namespace qx::common {

namespace {

// Also drops a trailing carriage return, so CRLF text compares like LF text; a leading '\r' is
// kept.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Each byte is cast to unsigned char before tolower, so bytes above 127 are never passed as
// negative values.
bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<std::string> profile_lookup(std::string_view text, std::string_view section,
                                          std::string_view key)
{
    // The names are trimmed like the text, so a section " Main " matches a "[main]" header.
    section = trim(section);
    key = trim(key);
    bool inSection = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without a newline empties text, which ends the loop after that line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // A header with no ']' sets inSection false, so keys after "[broken" are skipped until the
        // next valid header. A repeated section name turns matching back on, and the first match
        // in text order wins.
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string_view::npos && same(trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || !same(trim(line.substr(0, eq)), key))
            continue;
        std::string_view value = trim(line.substr(eq + 1));
        // Quotes are removed only when the same quote character opens and closes the value, so 'x'
        // gives x but 'x" stays as written, and a lone quote is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::string profile_string(const std::string &path, std::string_view section, std::string_view key,
                           std::string_view fallback)
{
    // A missing file and a file without the key both give the fallback.
    std::ifstream in = qx::platform::open_input(path, std::ios::binary);
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        if (auto v = profile_lookup(all.str(), section, key))
            return *v;
    }
    return std::string(fallback);
}

} // namespace qx::common
