/*
 * Parses an INI file line by line into upper-cased sections of upper-cased keys: comments are cut
 * and blanks trimmed, a "[...]" line opens or reopens a section, and each later "name=value" line
 * fills it.
 */
#include <cctype>
#include <fstream>

#include "gige_internal.h"

namespace qx::gige {

namespace {

std::string trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::optional<Sections> read_ini(const std::string &path)
{
    // Binary mode keeps a '\r' at each line's end; trim drops it as a blank.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Sections sections;
    Keys *current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        // The cut comes before trimming, so "A = 1 ;x" becomes "A = 1", while a ';' with no blank
        // before it stays in the value.
        if (const auto cut = line.find(" ;"); cut != std::string::npos)
            line.erase(cut);
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            current =
                &sections[upper(trim(line.substr(1, close == std::string::npos ? line.npos : close - 1)))];
            continue;
        }
        const auto eq = line.find('=');
        // Pairs before any section header and lines without '=' are dropped; a repeated key keeps
        // its last value.
        if (eq == std::string::npos || !current)
            continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        (*current)[upper(trim(line.substr(0, eq)))] = value;
    }
    return sections;
}

} // namespace qx::gige
