// An instrument board on the master side of a pseudo-terminal.  It speaks the command
// set of one board family, keeps the board's state, emits unsolicited reports on
// request, injects faults on request and records every frame exchanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/uz_commands.h"
#include "line_device.h"

namespace qx::sim {

struct RampSlot {
    Bytes loadRecord; // the payload of the ramp load command
    std::vector<uint16_t> points;
    bool complete = false;
};

struct BoardState {
    uint8_t swVersion = 14;
    uint32_t serial = 123456;
    uint8_t camera = 1, light = 1, system = 5, instrBd = 1;
    uint16_t sysDate = 2310;
    // Supply readings of a healthy board: inside the ranges of every family's checks
    // (+12 V 197..210, +15 V 215..228, -15 V 7..22, +200 V 162..207).
    uint8_t adcP12 = 204, adcN15 = 15, adcP15 = 220, adcP200 = 200;
    uint8_t sysErr = 0, powerChk = 0, pztChk = 0, expansionBd = 0, ddVolt = 0;
    uint16_t llcRaw = 0; // the level as the board reads it back (the wire's form)
    uint8_t llcMode = 0;
    uint16_t llcModeValue = 0; // manual mode: the level; automatic: the picture's target
    uint16_t llcOutput = 0;    // the light's level: the last one set or regulated
    uint8_t llcStable = 1;
    int llcDrift = 0; // added to the level before every read (a light that wanders)
    std::map<int, RampSlot> slots;
    int loadingSlot = -1;
    uint8_t rampIdle = 1;
    int startedSlot = -1;
    // A started slot reports busy for this many idle queries (-1: until stopped by 255
    // written to I/O 4240); starting a slot without a complete ramp is refused (NAK).
    int busyIdleQueries = 0;
    int busyLeft = 0;
    bool refuseEmptyStart = true;
    int rampStops = 0;                  // ramps stopped through I/O 4240
    std::array<uint16_t, 3> pzt3Ramp{}; // the large-aperture drive's gains
    uint8_t rampDataStatus = 0;         // the status byte of every ramp data answer
    uint16_t rampDac = 0;
    std::array<uint8_t, 12> rampRequest{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::array<uint16_t, 3> pzt{};
    uint8_t pztPower = 0, pztType = 0, pzt3Disconnect = 0;
    std::array<uint8_t, 2> motor{1, 1};
    uint8_t zoomReports = 0, turretReports = 0;
    uint8_t alignView = 0, ringSpot = 0;
    int avMovingPolls = 0, rsMovingPolls = 0; // moving answers left before it stops
    uint8_t wand = 0, wandMotion = 0, avMode = 0, lockPos = 0, wandMode2 = 0;
    uint8_t shutterState = 0, shutterOutput = 0, lczDrive = 0, cameraRes = 0;
    uint8_t orbexInit = 0, orbex = 0, pzt3 = 0, pzt3Status = 0, pzt3PwrChk = 0;
    // The Orbex counter, 31 bits wide.  It reads orbexBase, plus orbexRate counts a
    // second on the qx clock since orbexBaseNs, plus orbexPerStep counts for every
    // scanner DAC step away from orbexScannerRef, modulo 2^31: the interferometer
    // counts while the scanner moves or while the stage drifts at a set rate.  Change
    // it through the set_orbex_* operations, which rebase it at the current count.
    uint32_t orbexBase = 0;
    int64_t orbexBaseNs = 0;
    int32_t orbexRate = 0;
    int32_t orbexPerStep = 0;
    uint16_t orbexScannerRef = 0;
    uint8_t orbexA = 1, orbexB = 0; // the status bytes after the count (a 0: no signal; b 1: bad)
    Bytes customCamera;
    std::map<int, uint8_t> io;
    Bytes pcRead = Bytes(25, 0); // answer of the PIFOC compensation read
    Bytes pcAdcSet;              // last PIFOC ADC settings
    std::array<Bytes, 2> adcRead{Bytes{4, 0, 0, 0, 16}, Bytes{4, 0, 0, 1, 0}}; // shift, i32
    Bytes pifocLevel, pifocReset, rampCompLoad, rampUpdateRate;
    uint8_t rampUpdateRateStatus = 0;
    int uartResets = 0, videoPr = 0, pcRampDone = 0, rampAborts = 0;
    // Ramp playback on the qx clock: the slot playing, from when to when, and the
    // scanner position held when no ramp plays.
    int playSlot = -1;
    bool playTuning = false; // the slot plays a laser's sweep (no points of its own)
    int64_t playStartNs = 0, playEndNs = 0;
    uint16_t scannerHold = 0;
    // The FTP board's position interferometer: locked, its measurement error flag,
    // and the resets asked (a reset clears the error).
    uint8_t qdiLocked = 1, qdiMeasErr = 0;
    int qdiResets = 0;
};

enum class Fault {
    none,              // answered normally (to skip answers in a sequence)
    bad_checksum,      // the answer's checksum is wrong
    nak,               // the request is refused with NAK
    drop_byte,         // the answer's last byte is lost
    garble,            // one byte of the answer is changed (checksum left)
    silence,           // no answer
    slow,              // param milliseconds between the answer's bytes
    disconnect,        // half the answer, then the line goes down
    wrong_code,        // a well-formed answer with another code
    unsolicited_first, // param unsolicited reports before the answer
    oversize,          // a well-formed answer of param bytes after the count
    late,              // the answer param ms (qx clock; 10000 when 0) after the request,
                       // when the host has given up waiting for it
    glitch,            // a stray byte, param (0 to 255), on the line before the answer
};

using FrameRecord = ExchangeRecord;

class BoardEmulator : public FaultyLineDevice<Fault> {
  public:
    explicit BoardEmulator(qx::serial::Family family);
    ~BoardEmulator() override;

    qx::serial::Family family() const { return family_; }

    // The next answer to command code (the first byte after the count) gets this
    // fault; several queue up in order.
    void inject_on(int code, Fault fault, int param = 0);
    // Drops the queued, per-code and standing faults.
    void clear_faults();
    // Sends an unsolicited report frame now.
    void send_report(int code, uint8_t value);
    // Sends bytes as they are (a corrupt frame, say).
    void send_bytes(const Bytes &bytes) { send(bytes); }
    // A reply the board sends for code instead of its own (payload after the code).
    void set_reply(int code, Bytes payload);

    std::vector<FrameRecord> frames() const { return exchanges(); }
    std::vector<Bytes> host_frames() const { return host_exchanges(); }
    void clear_frames() { clear_exchanges(); }
    // Runs f on the state under the emulator's lock.
    void with_state(const std::function<void(BoardState &)> &f);
    BoardState state() const;
    // Whether a started ramp is playing now, on the qx clock.
    bool ramp_playing() const;
    // The scanner's position: the point of the playing ramp reached now, or, with no
    // ramp playing, the last point played.
    uint16_t scanner_position() const;
    // The same at another time of the qx clock (nanoseconds), and when the ramp last
    // started (none: no ramp started yet).  A camera triggered by the ramp takes its
    // frames from that start on.
    uint16_t scanner_position_at(int64_t ns) const;
    std::optional<int64_t> ramp_start_ns() const;
    // The scanner's readings: a leakage measurement answers counts (ADC channel 1),
    // the compensation read answers A, B and the readings min, max, first, mid, last.
    void set_pifoc_leakage(int32_t counts);
    void set_pifoc_comp(int16_t a, int16_t b, const std::array<int32_t, 5> &readings);
    // The FTP position interferometer's state.
    void set_qdi(bool locked, bool measurementError);
    // The Orbex counter now, on the qx clock (31 bits).
    uint32_t orbex_count() const;
    // Sets the count (taken modulo 2^31); it goes on counting from there.
    void set_orbex_count(uint32_t count);
    // Counts a second from now on (negative: counting down).
    void set_orbex_rate(int32_t countsPerSecond);
    // Counts for each scanner DAC step from now on (0: the scanner does not move it).
    void set_orbex_scanner_gain(int32_t countsPerStep);
    // The two status bytes that follow the count.
    void set_orbex_status(uint8_t a, uint8_t b);
    // Waits (real time) until n frames from the host have been seen.
    bool wait_host_frames(std::size_t n, int timeout_ms) { return wait_host_records(n, timeout_ms); }
    // The board's trigger line to a tuned laser.  A wave-monitor system's tuning
    // ramps are built into its board, one a slot, and never downloaded: starting a
    // slot that holds no points pulls the trigger, and the slot then plays, busy to
    // the idle query, for as long as trigger answers (nanoseconds of the qx clock,
    // given the start; 0: nothing plays).  Without a trigger such a start is refused
    // as before.  Called with the emulator's lock held: it must not call back.
    void set_tuning_trigger(std::function<int64_t(int64_t startNs)> trigger);
    // The board's own light regulation: in an automatic mode it drives its light to the
    // level (in the host's counts) that holds the picture at the mode's target.  Without
    // one the board sees no picture and leaves its light where it stands.  Called with
    // the emulator's lock held: it must not call back.
    void set_light_regulation(std::function<int(int target)> regulation);

    static Bytes frame(int code, const Bytes &payload);

  private:
    void on_input(Bytes &pending) override;
    void handle(const Bytes &request);
    Bytes answer(const Bytes &request);
    // The fault the answer to request gets and its parameter, if any.
    std::optional<std::pair<Fault, int>> next_fault(const Bytes &request);
    // Playback, with the emulator's lock held.
    void start_playback(BoardState &s, int slot);
    static bool playing(const BoardState &s, int64_t now);
    static uint16_t position_at(const BoardState &s, int64_t now);
    // The scanner's commands (PIFOC level, position interferometer); false when op is
    // none of them.
    static bool answer_scanner(BoardState &s, std::string_view op, const uint8_t *payload, Bytes &d);
    // A command that only reads, writes or counts one field of the state (payload:
    // the request's payload bytes); false when op is none of them.
    static bool answer_register(BoardState &s, std::string_view op, std::size_t payload, const uint8_t *a,
                                Bytes &d);
    static uint32_t orbex_at(const BoardState &s, int64_t now);
    // Makes the count read now the counter's new base.
    static void rebase_orbex(BoardState &s, int64_t now);

    qx::serial::Family family_;
    BoardState state_;
    std::map<int, FaultQueue<Fault>> codeFaults_;
    std::vector<Bytes> after_; // reports the board sends right after its answer
    std::map<int, Bytes> replies_;
    std::function<int64_t(int64_t)> tuningTrigger_;
    std::function<int(int)> lightRegulation_;
};

} // namespace qx::sim
