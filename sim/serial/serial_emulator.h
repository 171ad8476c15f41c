// Emulated serial devices on the master side of a pseudo-terminal: the wave monitor,
// the temperature controller and the two light-level instruments.  Each keeps its
// state, answers its protocol, injects faults into its next replies on request and
// records every request and reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line_device.h"

namespace qx::sim {

using SerialBytes = Bytes;

enum class SerialFault {
    none,       // answered normally (to skip replies in a sequence)
    garble,     // one byte of the reply is changed
    drop_byte,  // the reply's last byte is lost
    bad_check,  // the reply's check byte is wrong (temperature controller)
    nak,        // the request is refused with NAK (wave monitor, temperature controller)
    silence,    // no reply
    slow,       // param milliseconds (real time) between the reply's bytes
    disconnect, // half the reply, then the line goes down
    endless,    // a reply line or text that never ends
    late,       // the reply comes param ms (qx clock; 10000 when 0) after the request,
                // when the host has given up waiting for it
};

// Reads a fault name ("silence", "slow", ...); nullopt for an unknown one.
std::optional<SerialFault> fault_from_name(const std::string &name);

using SerialRecord = ExchangeRecord;

class SerialEmulator : public FaultyLineDevice<SerialFault> {
  public:
    std::vector<SerialRecord> frames() const { return exchanges(); }
    // The requests received, in order.
    std::vector<SerialBytes> requests() const { return host_exchanges(); }
    void clear_frames() { clear_exchanges(); }
    // Waits (real time) until n requests have been seen.
    bool wait_requests(std::size_t n, int timeout_ms) { return wait_host_records(n, timeout_ms); }
    // Applies one control line ("fault silence", "set laser 1", ...); false when it
    // is not understood.  The standalone program reads these from its input.
    bool control(const std::string &line);
    // The control lines every device takes, for the standalone program's "help".
    static const char *const control_help;

  protected:
    SerialEmulator() : FaultyLineDevice(500) {}
    // Takes complete requests from the front of buf; for each, returns it with its
    // reply (possibly empty).  Called under the lock.
    struct Exchange {
        SerialBytes request;
        SerialBytes reply;
        // Where a wrong check byte goes (the reply's last byte by default), and the
        // reply sent instead of it on a NAK fault.
        bool hasCheck = false;
        int garbleAt = -1; // the byte a garble fault changes (-1: the middle one)
        SerialBytes nakReply;
        SerialBytes endless;
    };
    virtual std::vector<Exchange> consume(SerialBytes &buf) = 0;
    // Device-specific control lines (under the lock).
    virtual bool device_control(const std::vector<std::string> &words) = 0;
    // Ends the device's own lasting faults ("clear"; under the lock).
    virtual void clear_device_faults() {}

  private:
    void on_input(Bytes &pending) override;
    void deliver(const Exchange &e, std::pair<SerialFault, int> fault);
};

// A device whose whole state is one record, kept under the emulator's lock.
template <typename State> class SerialDevice : public SerialEmulator {
  public:
    State state() const
    {
        std::lock_guard l(lock_);
        return st_;
    }
    void with_state(const std::function<void(State &)> &f)
    {
        std::lock_guard l(lock_);
        f(st_);
    }

  protected:
    State st_;
};

struct WaveMonitorState {
    bool laserOn = false;
    bool laserTarget = false;
    int switchAfterPolls = 2; // "LO?" polls before a switch shows
    int pollsLeft = 0;
    bool calibrated = true;
    bool extended = true;
    bool neverExtended = false; // flag bit 31
    int extAppearsAfter = 0;    // "MS?" reads before bit 30 shows (0: at once)
    int statusReads = 0;
    float value1 = 1.5f, value2 = 2.5f;
    float maxRangeMHz = 90000.0f, minRateMHz = 100.0f, maxRateMHz = 40000.0f;
    int32_t calAge = 3600;
    int32_t value7 = 7;
    float adcGain[4] = {1.0f, 1.25f, 1.5f, 1.75f};
    float sysGain = 0.875f;
    uint16_t adcOffs[4] = {100, 200, 300, 400};
    float phsOffs[3] = {0.5f, 1.0f, 1.5f};
    int32_t cl = 0;
    std::string ss;
    int32_t rr[2] = {0, 0}; // the ramp asked for: tuning range (MHz) and buckets
    // The sweep: one bucket a frame of the camera's trigger, linear over the range;
    // -1: not swept since the last ramp request.
    double frameRate = 30.0;
    int64_t sweepStartNs = -1;
    int sweeps = 0;
    // The monitor falls silent (answers nothing from then on) at the first request
    // that starts with this text; empty: never.
    std::string silentFrom;
    bool silent = false;
};

class WaveMonitorEmulator : public SerialDevice<WaveMonitorState> {
  public:
    WaveMonitorEmulator();
    ~WaveMonitorEmulator() override;
    // The trigger of a tuning ramp at startNs (qx clock): the laser sweeps the range of
    // the last ramp request over its buckets.  Returns how long the sweep lasts (ns;
    // 0 when no ramp was requested).
    int64_t start_sweep(int64_t startNs);
    // How far the laser is tuned from its rest at ns (Hz): 0 before the sweep, the
    // whole range after it.
    double tuning_hz_at(int64_t ns) const;

  private:
    std::vector<Exchange> consume(SerialBytes &buf) override;
    bool device_control(const std::vector<std::string> &words) override;
    void clear_device_faults() override;
    Exchange answer(const std::string &cmd);
};

struct TempState {
    std::map<std::string, std::string> values{{"PV", "23.5"}, {"SL", "25.0"}, {"IM", "0000."}};
    std::string errorCode = "0002";  // the "EE" reply after a NAK
    std::vector<std::string> writes; // every accepted write text
};

class TempEmulator : public SerialDevice<TempState> {
  public:
    TempEmulator();
    ~TempEmulator() override;
    static uint8_t bcc(const SerialBytes &bytes); // xor of the bytes given

  private:
    std::vector<Exchange> consume(SerialBytes &buf) override;
    bool device_control(const std::vector<std::string> &words) override;
};

struct LlcState {
    int level = 0;
    int position = 0;
    std::string homeReply = "Done"; // type 2's answer to "H"
    std::vector<std::string> commands;
};

class LlcEmulator : public SerialDevice<LlcState> {
  public:
    explicit LlcEmulator(int type); // 1 or 2
    ~LlcEmulator() override;

  private:
    std::vector<Exchange> consume(SerialBytes &buf) override;
    bool device_control(const std::vector<std::string> &words) override;
    Exchange answer(const std::string &cmd, SerialBytes request);
    int type_;
};

} // namespace qx::sim
