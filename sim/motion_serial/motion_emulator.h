// A serial motion controller on the master side of a pseudo-terminal.  Its axes come
// from a motion configuration file (read with the library's reader); stages move at
// their set velocity on the qx clock, stop at limit switches and the Z stop, home,
// follow the joystick and report positions.  Faults are injected on request and
// every line exchanged is recorded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line_device.h"
#include "qx/motion.h"

namespace qx::sim {

// Velocity: the controller's rate code times this many counts per second.
constexpr double kCountsPerSecondPerRate = 4.0;

struct SimAxis {
    bool active = false;
    char label = 0;
    double pos = 0;          // counts
    double target = 0;       // counts, while moving
    double velocity = 32000; // counts per second
    bool moving = false;
    bool homing = false; // FH running: reply when it ends
    bool home = false;
    bool joystick = false;
    bool stuck_joystick = false; // JD leaves it under the joystick (a faulty stick)
    bool report = true;          // AP switch
    int mode = 0;                // 1 absolute
    uint16_t status = 2;         // 1..7 as the controller reports them
    uint16_t error = 0;
    bool limits = false;
    double lo_limit = -1e12, hi_limit = 1e12; // counts
    std::optional<double> z_stop;             // counts; moving past it stops with error 19
    uint16_t accel = 50, rate = 8000, ss_rate = 100;
    int16_t config = 1;
};

enum class MotionFault {
    none,             // answered normally (skips one line in a sequence)
    garble,           // one byte of the line changed, checksum left
    drop_byte,        // the line's first byte lost
    bad_checksum,     // wrong checksum character
    nak,              // the command is refused with NAK (param times, default 1)
    silence,          // no answer at all
    slow,             // param milliseconds (real time) between the bytes
    disconnect,       // half the line, then the line goes down
    wrong_axis,       // a reply for another axis (HS, GC, FH)
    overlong,         // a line of param characters instead of the answer
    stream_reports,   // param position reports before the answer
    home_never_found, // the next FH runs for ever
    late              // the answer lines param ms (qx clock; 10000 when 0) after the
                      // command, when the host has given up waiting for them
};

struct LineRecord {
    bool fromHost;
    std::string text; // without the line end; the checksum character included
};

class MotionEmulator : public FaultyLineDevice<MotionFault> {
  public:
    // cfg: the axes; fw: the firmware version RR answers.
    MotionEmulator(const mc_config_t &cfg, uint16_t fw_major = 2, uint16_t fw_minor = 3);
    ~MotionEmulator() override;

    // Sends an unsolicited message now: "EP", "EL", "RF n" or "RP" (the positions).
    void send_event(const std::string &text);
    // Sends raw bytes (a broken line, say).
    void send_raw(const std::string &bytes);

    void with_axis(int axis, const std::function<void(SimAxis &)> &f);
    SimAxis axis(int axis);
    void set_kill_switch(bool on);
    void set_config(const std::string &name, uint16_t major, uint16_t minor);
    // Period of the position reports while they are on (qx clock).
    void set_report_period_ms(int ms);

    std::vector<LineRecord> lines() const { return exchanges_as_text<LineRecord>(); }
    std::vector<std::string> host_lines() const; // without checksums
    void clear_lines() { clear_exchanges(); }

    static std::string frame(const std::string &text); // text + checksum

  private:
    // The stages move on the qx clock: the device looks at them every 2 ms.
    int idle_ms() const override { return 2; }
    void on_idle() override;
    // The stages move on the qx clock: a tick is due whenever it has moved.
    bool work_due() const override;
    void on_input(Bytes &pending) override;
    void send_held(const Bytes &bytes) override;
    void handle(const std::string &line);
    std::string answer_command(const std::string &text);
    void tick(long long now_ms);
    void send_line(const std::string &text);
    bool apply_fault(std::string &framed);
    // The fault the next line gets (queued, else standing), and taking a queued one.
    std::optional<std::pair<MotionFault, int>> current_fault() const;
    void take_fault();
    std::string report_line() const;
    int wire_axes(int w, int *first, int *last) const;

    std::array<SimAxis, 6> axes_{};
    std::string config_name_;
    uint16_t config_major_, config_minor_;
    uint16_t fw_major_, fw_minor_;
    bool kill_ = false, fkeys_ = false, reports_ = false;
    int report_period_ms_ = 250;
    long long last_report_ms_ = 0;
    std::atomic<long long> last_tick_ms_{0};
    bool home_never_found_ = false;
    bool home_reply_wrong_axis_ = false;
    int nak_left_ = 0;
    std::string partial_;
};

} // namespace qx::sim
