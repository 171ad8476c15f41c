// The light-level instruments.  Type 1 echoes each command and answers in lines
// ended by LF (CR LF here, as the instrument does); type 2 in CR LF lines.  "F",
// "H" and "D" are single letters; "S" and a level end in LF (type 1) or CR (type 2).
#include <algorithm>
#include <cstdlib>

#include "serial_emulator.h"

namespace qx::sim {

namespace {

// Each string becomes one line ended by CR LF, so an empty string gives a bare CR LF, as in the
// type 2 "F" reply.
SerialBytes lines(std::initializer_list<std::string> ls)
{
    SerialBytes out;
    for (const auto &l : ls) {
        out.insert(out.end(), l.begin(), l.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

} // namespace

LlcEmulator::LlcEmulator(int type) : type_(type)
{
    start();
}

LlcEmulator::~LlcEmulator()
{
    stop();
}

SerialEmulator::Exchange LlcEmulator::answer(const std::string &cmd, SerialBytes request)
{
    Exchange e;
    e.request = std::move(request);
    // Every command is recorded before its reply is chosen, unknown ones and a type 2 wake
    // included.
    st_.commands.push_back(cmd);
    const std::string pos = std::to_string(st_.position);
    if (type_ == 1) {
        if (cmd == "F")
            e.reply = lines({"F", "Position: " + pos, ">"});
        else if (cmd == "H") {
            st_.position = 0;
            e.reply = lines({"H", "Home: 0", ">"});
        } else if (cmd == "D")
            e.reply = lines({"D", ">"});
        else if (cmd[0] == 'S') {
            // The digits after "S" set both level and position; atoi gives 0 when none follow, so
            // "S" alone sets both to 0, and "S12" sets 12.
            st_.level = st_.position = std::atoi(cmd.c_str() + 1);
            e.reply = lines({cmd, "Level: " + std::to_string(st_.level), ">"});
        } else
            e.reply = lines({"?"});
    } else {
        // Returning here leaves the reply empty and endless and garbleAt at their defaults.
        if (cmd == "\r" || cmd.empty())
            return e; // wakes the line, no answer
        if (cmd == "F")
            e.reply = lines({"F", "", "Pos:" + pos});
        else if (cmd == "H") {
            st_.position = 0;
            e.reply = lines({"H", st_.homeReply});
        } else if (cmd[0] == 'S') {
            st_.level = st_.position = std::atoi(cmd.c_str() + 1);
            e.reply = lines({cmd, "Pos:" + std::to_string(st_.level)});
        } else
            e.reply = lines({"?"});
    }
    e.endless = SerialBytes(600, 'z');
    e.garbleAt = 0; // the echo
    return e;
}

std::vector<SerialEmulator::Exchange> LlcEmulator::consume(SerialBytes &buf)
{
    std::vector<Exchange> out;
    // Only "S" commands wait for this terminator.
    const uint8_t end = type_ == 1 ? '\n' : '\r';
    while (!buf.empty()) {
        const uint8_t c = buf[0];
        if (c == 'S') {
            auto t = std::find(buf.begin(), buf.end(), end);
            // An unfinished "S" stays at the front of the buffer, so every byte behind it waits
            // too until the terminator arrives: type 1 "S5" gives nothing, then "S5\n" gives the
            // command "S5".
            if (t == buf.end())
                break;
            SerialBytes req(buf.begin(), t + 1);
            buf.erase(buf.begin(), t + 1);
            // The command text drops the terminator; the request keeps it.
            std::string cmd(req.begin(), req.end() - 1);
            out.push_back(answer(cmd, std::move(req)));
        } else if (c == 'F' || c == 'H' || c == 'D' || (type_ == 2 && c == '\r')) {
            buf.erase(buf.begin());
            out.push_back(answer(c == '\r' ? std::string("\r") : std::string(1, static_cast<char>(c)), {c}));
        } else {
            // Any other byte is dropped one at a time, including a CR before type 1's LF.
            buf.erase(buf.begin()); // noise
        }
    }
    return out;
}

bool LlcEmulator::device_control(const std::vector<std::string> &w)
{
    if (w.size() == 3 && w[0] == "set" && w[1] == "position") {
        // Sets only the position; the level keeps its value.
        st_.position = std::atoi(w[2].c_str());
        return true;
    }
    if (w.size() == 3 && w[0] == "set" && w[1] == "home") {
        // The text type 2 answers after the "H" echo.
        st_.homeReply = w[2];
        return true;
    }
    return false;
}

} // namespace qx::sim
