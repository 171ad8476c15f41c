// The temperature controller: EOT, address "0011", then a write (STX text ETX BCC,
// answered ACK or NAK) or a read (mnemonic ENQ, answered STX text ETX BCC or EOT).
#include <algorithm>

#include "serial_emulator.h"

namespace qx::sim {

namespace {

constexpr uint8_t eot = 0x04, stx = 0x02, etx = 0x03, enq = 0x05, ack = 0x06, nak = 0x15;

} // namespace

uint8_t TempEmulator::bcc(const SerialBytes &bytes)
{
    // XOR of every byte from 0: e.g. 0x50, 0x56, 0x03 give 0x05.
    uint8_t x = 0;
    for (uint8_t b : bytes)
        x ^= b;
    return x;
}

TempEmulator::TempEmulator()
{
    start();
}

TempEmulator::~TempEmulator()
{
    stop();
}

std::vector<SerialEmulator::Exchange> TempEmulator::consume(SerialBytes &buf)
{
    std::vector<Exchange> out;
    for (;;) {
        // Bytes before the next EOT are thrown away as noise; with no EOT at all the whole buffer
        // is cleared.
        auto start = std::find(buf.begin(), buf.end(), eot);
        buf.erase(buf.begin(), start);
        // EOT, four address bytes and one more are needed before a write can be told from a read;
        // shorter input waits for more bytes.
        if (buf.size() < 6)
            break;
        Exchange e;
        if (buf[5] == stx) {
            // A write is complete only once its ETX and the BCC after it have arrived; until then
            // it stays in buf.
            auto end = std::find(buf.begin() + 6, buf.end(), etx);
            if (end == buf.end() || end + 1 == buf.end())
                break;
            e.request.assign(buf.begin(), end + 2);
            buf.erase(buf.begin(), end + 2);
            // The checked body runs from the byte after STX through ETX, e.g. "SL30.0" plus ETX is
            // seven bytes.
            SerialBytes body(e.request.begin() + 6, e.request.end() - 1);
            // Accepted only when the BCC matches, the address is "0011", and the body holds at
            // least a two-letter mnemonic plus ETX.
            const bool good = bcc(body) == e.request.back() &&
                              std::equal(e.request.begin() + 1, e.request.begin() + 5, "0011") &&
                              body.size() >= 3;
            if (good) {
                std::string text(body.begin(), body.end() - 1);
                st_.writes.push_back(text);
                // The first two characters are the mnemonic and the rest its value: "SL30.0" sets
                // SL to "30.0", adding the mnemonic if it is new.
                st_.values[text.substr(0, 2)] = text.substr(2);
                e.reply = {ack};
            } else {
                e.reply = {nak};
            }
            // A NAK fault refuses even a good write.
            e.nakReply = {nak};
        } else {
            // A read is the mnemonic between the address and ENQ; without an ENQ yet, the bytes
            // are kept for the next call.
            auto end = std::find(buf.begin() + 5, buf.end(), enq);
            if (end == buf.end())
                break;
            e.request.assign(buf.begin(), end + 1);
            buf.erase(buf.begin(), end + 1);
            std::string mnemonic(e.request.begin() + 5, e.request.end() - 1);
            std::string value;
            auto it = st_.values.find(mnemonic);
            // EE answers from errorCode though it is not in values; an unknown mnemonic gets a
            // bare EOT.
            if (mnemonic == "EE")
                value = st_.errorCode;
            else if (it != st_.values.end())
                value = it->second;
            if (mnemonic == "EE" || it != st_.values.end()) {
                SerialBytes body(mnemonic.begin(), mnemonic.end());
                body.insert(body.end(), value.begin(), value.end());
                body.push_back(etx);
                e.reply = {stx};
                e.reply.insert(e.reply.end(), body.begin(), body.end());
                // As in the write check, the BCC covers mnemonic, value and ETX but not STX.
                e.reply.push_back(bcc(body));
                e.hasCheck = true;
                // A text that never reaches its ETX.
                e.endless = {stx};
                e.endless.insert(e.endless.end(), 400, 'x');
            } else {
                e.reply = {eot};
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool TempEmulator::device_control(const std::vector<std::string> &w)
{
    // "set EE" changes the error code read back for EE; any other name sets or adds that
    // mnemonic's value.
    if (w.size() == 3 && w[0] == "set") {
        if (w[1] == "EE")
            st_.errorCode = w[2];
        else
            st_.values[w[1]] = w[2];
        return true;
    }
    return false;
}

} // namespace qx::sim
