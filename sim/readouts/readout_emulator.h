// A serial position readout on the master side of a pseudo-terminal: the QDI
// interferometer (ASCII command lines), the Heidenhain readout (answers the byte 0x02)
// or the Metronics readout (answers "KEY 1").  It keeps a position that tests move,
// injects faults on request and records every request and reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line_device.h"

namespace qx::sim {

enum class ReadoutKind { qdi, heid, metronics };
std::optional<ReadoutKind> readout_kind_from_name(const std::string &name);

struct ReadoutState {
    int32_t count = 0;           // QDI position count
    uint32_t statusWord = 0x300; // QDI status word (both signals present)
    double mm = 0.0;             // Heidenhain and Metronics display, millimetres
    bool inches = false;         // Metronics shows inches
    int overflowClears = 0;      // QDI "WR 1,A,#H8" lines seen
    int resets = 0;              // QDI "*RST" lines seen
};

enum class ReadoutFault {
    none,       // answered normally (to skip answers in a sequence)
    garble,     // one byte of the reply's text is changed to '?'
    drop,       // the reply's last byte (its line feed) is lost
    silence,    // no reply
    slow,       // param milliseconds between the reply's bytes
    disconnect, // half the reply, then the line goes down
    no_end,     // param bytes of text without a line end (100 when 0)
    non_ascii,  // a byte 0xB5 inside the reply
    error_text, // "ERR" in place of the reply
    empty_line, // only the line end
    late,       // the reply param ms (qx clock; 10000 when 0) after the request, when
                // the host has given up waiting for it
};

struct ReadoutRecord {
    bool fromHost;
    std::string bytes;
};

class ReadoutEmulator : public FaultyLineDevice<ReadoutFault> {
  public:
    explicit ReadoutEmulator(ReadoutKind kind);
    ~ReadoutEmulator() override;

    ReadoutKind kind() const { return kind_; }

    ReadoutState state() const;
    void set_state(const ReadoutState &s);
    void set_count(int32_t count);
    void set_status_word(uint32_t word);
    void set_mm(double mm, bool inches = false);
    // Where the display's millimetres come from at each reply (a scale on a stage,
    // say); empty: the value set.
    void set_mm_source(std::function<double()> source);

    std::vector<ReadoutRecord> records() const { return exchanges_as_text<ReadoutRecord>(); }
    std::vector<std::string> requests() const;
    void clear_records() { clear_exchanges(); }

    // The reply text of the display for the current state (without the line end).
    static std::string heid_text(double mm);
    static std::string metronics_text(double mm, bool inches);

  private:
    void on_input(Bytes &pending) override;
    void handle(const std::string &request);
    void reply(const std::string &text);

    ReadoutKind kind_;
    ReadoutState state_;
    std::function<double()> mmSource_;
};

} // namespace qx::sim
