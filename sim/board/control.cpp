#include "control.h"

#include <charconv>
#include <vector>

namespace qx::sim {
namespace {

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool number(std::string_view text, long long &value)
{
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size();
}

} // namespace

bool apply_control_line(BoardEmulator &board, std::string_view line, std::string &error)
{
    const auto w = words(line);
    if (w.empty() || w[0].front() == '#')
        return true;
    long long a = 0, b = 0;
    if (w[0] == "fault" && (w.size() == 2 || w.size() == 3)) {
        static constexpr std::pair<std::string_view, Fault> names[] = {
            {"none", Fault::none},
            {"bad_checksum", Fault::bad_checksum},
            {"nak", Fault::nak},
            {"drop_byte", Fault::drop_byte},
            {"garble", Fault::garble},
            {"silence", Fault::silence},
            {"slow", Fault::slow},
            {"disconnect", Fault::disconnect},
            {"wrong_code", Fault::wrong_code},
            {"unsolicited_first", Fault::unsolicited_first},
            {"oversize", Fault::oversize},
        };
        if (w.size() == 3 && !number(w[2], b)) {
            error = "not a number: " + std::string(w[2]);
            return false;
        }
        for (const auto &[name, fault] : names)
            if (w[1] == name) {
                board.inject(fault, static_cast<int>(b));
                return true;
            }
        error = "unknown fault: " + std::string(w[1]);
        return false;
    }
    if (w[0] == "report" && w.size() == 3 && number(w[1], a) && number(w[2], b) && a >= 0 && a < 256 &&
        b >= 0 && b < 256) {
        board.send_report(static_cast<int>(a), static_cast<uint8_t>(b));
        return true;
    }
    if (w[0] == "serial" && w.size() == 2 && number(w[1], a) && a >= 0 && a <= 0xFFFFFFFFLL) {
        board.with_state([a](BoardState &s) { s.serial = static_cast<uint32_t>(a); });
        return true;
    }
    error = "not understood: " + std::string(line);
    return false;
}

} // namespace qx::sim
