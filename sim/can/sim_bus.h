// The simulated Ethernet-to-CAN bridge and its bus: one per process.  The CAN library
// stand-in forwards its sixteen functions here; the control interface (cansim.h)
// shapes the bus.  One mutex guards all state; callbacks run on the bus's own thread
// without it, under a second mutex that CAN_RegisterEvents uses to wait for a
// callback in progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/can/can_library.h"

namespace qx::sim::cansim {

struct Object {
    int access = 0; // CANSIM_READ | CANSIM_WRITE
    std::vector<uint8_t> value;
    uint32_t maxSize = 0;  // for a variable object, the longest write it takes
    bool variable = false; // writes of 1..maxSize bytes; otherwise exactly the size held
};

// Nodes that act on some writes as the real ones would.
enum class NodeKind {
    plain,
    motor_drive,    // dual motor drive: disk (motor 1) and positioner (motor 2)
    ramp_generator, // the bridge's ramp generator (127), with the PI scanner behind it
    pzt_ramp,       // a PZT ramp node (62, 52)
    amplifier,      // a closed-loop servo amplifier (16, 18, 20, 22, 24)
    interferometer, // the QDI51 interferometer board (48)
};

// What a closed-loop amplifier or the interferometer board does on its own.
struct ClosedLoopState {
    bool resetClears = true;   // a fault reset clears the amplifier's fault
    uint16_t control = 0;      // the controlword before the last write
    bool stuckInError = false; // the board's error survives its reset
    int busyReads = 0;         // reads of the busy byte that answer busy after a reset
    int busyLeft = 0;
};

// How a dual motor drive's home search ends, and when (node time).
struct HomeSearch {
    int outcome = 0; // CANSIM_HOME_FOUND, CANSIM_HOME_FAILS, CANSIM_HOME_NEVER
    int64_t searchNs = 0;
    int64_t moveNs = 0;
};

// A ramp the PI scanner keeps.
struct PiRamp {
    float amplitude = 0; // um
    float velocity = 0;  // nm/s
};

struct Node {
    NodeKind kind = NodeKind::plain;
    uint32_t productId = 0;
    uint32_t revision = 0;
    int operationalAfter = 1; // -1 never
    int statePolls = 0;
    uint32_t abortAll = 0;
    std::map<uint32_t, uint32_t> aborts; // key (index << 8 | sub) -> abort code
    std::map<uint32_t, Object> objects;
    HomeSearch home;
    ClosedLoopState closedLoop;
    uint32_t generation = 0; // moves and plays started; a newer one cancels pending steps
    // The ramp playing (ramp nodes): the node time of its start and its slot; -1 when
    // none was started or it was stopped.
    int64_t playStartNs = 0;
    int playSlot = -1;
};

struct Emergency {
    uint8_t nodeId;
    uint16_t errorCode;
    CAN_EMCY_DATA data;
    uint8_t errorRegister;
};

inline uint32_t object_key(uint16_t index, uint8_t sub)
{
    return uint32_t(index) << 8 | sub;
}

class Bus {
  public:
    static Bus &instance();

    // The library's functions.
    int enumerate_bridges(CAN_BRIDGE_ENTRY *bridges, int capacity);
    int connect(const uint8_t ip[4]);
    int disconnect();
    int get_firmware_version(uint8_t *major, uint8_t *minor);
    int get_configuration(int *a, int *b);
    int set_configuration(int a, int b);
    int get_last_error(int *error);
    int reset_bridge();
    int enumerate_nodes(uint8_t *nodes);
    int find_node(uint8_t id, int *status);
    int get_node_state(uint8_t id, int *state);
    int sdo_read(uint8_t id, uint16_t index, uint8_t sub, void *buffer, uint32_t size,
                 CAN_TRANSFER *transfer);
    int sdo_write(uint8_t id, uint16_t index, uint8_t sub, const void *buffer, uint32_t size,
                  CAN_TRANSFER *transfer);
    int register_events(CAN_PDO_CALLBACK on_pdo, CAN_EMCY_CALLBACK on_emcy);
    int register_pdo(const CAN_PDO *pdo);
    int get_pdo(CAN_PDO *pdo);
    int unregister_pdos();

    // Control.
    void reset();
    bool select_instrument(const std::string &name);
    void clear_bridges();
    void add_bridge(const uint8_t ip[4], const uint8_t mac[6]);
    void set_listed_from(int n);
    void set_overreport(bool on);
    void set_firmware(uint8_t major, uint8_t minor);
    void set_configuration_values(int a, int b);
    void set_bridge_error(int error, int resets);
    bool fail_call(const std::string &function, int status, int times);
    void add_node(uint8_t id, uint32_t product, uint32_t revision);
    void remove_node(uint8_t id);
    void set_operational_after(uint8_t id, int polls);
    bool define_object(uint8_t id, uint16_t index, uint8_t sub, int access, const void *value, uint32_t size,
                       uint32_t max_size);
    bool set_object(uint8_t id, uint16_t index, uint8_t sub, const void *value, uint32_t size);
    int get_object(uint8_t id, uint16_t index, uint8_t sub, void *value, uint32_t capacity);
    void set_abort(uint8_t id, uint16_t index, uint8_t sub, uint32_t code);
    int inject_pdo(uint32_t cob, const uint8_t *data, uint32_t length);
    void inject_emcy(const Emergency &e);
    void stream_pdos(uint32_t cob, uint32_t first, uint32_t count);
    void set_pdo_capacity(uint32_t capacity);
    void wait_idle();
    struct Stats {
        uint32_t enumerations = 0, connects = 0, configWrites = 0, resets = 0, sdoReads = 0, sdoWrites = 0,
                 pdosAnnounced = 0, pdosDropped = 0, emcysDelivered = 0, sdoSegments = 0;
    };
    // Node time and the actions nodes take when it comes.
    void set_time_source(int64_t (*now_ns)(void *), void *context);
    void advance();
    // The point a ramp node plays at node time ns (its last point after the ramp
    // ended); false when the node plays nothing.
    bool ramp_point_at(uint8_t id, int64_t ns, uint16_t *point, int64_t *startNs);
    void set_home_search(uint8_t id, const HomeSearch &home);
    void set_pi_scanner(uint32_t ramps, uint32_t ddl_tables);
    // Closed-loop amplifiers and the interferometer board (sim_closed_loop_nodes.cpp).
    void add_closed_loop_nodes();
    // The interferometer board's status, command and busy objects, with its reset.
    void add_interferometer(uint8_t id, uint32_t productId, uint32_t revision);
    bool set_amplifier_fault(uint8_t id, bool faulted, bool reset_clears);
    void set_dmi(bool error, bool stuck_in_error, bool home_required, int busy_reads);
    bool set_pi_ramp(uint32_t number, const PiRamp &ramp);
    // Which PI ramp status objects the bridge keeps (0x2040/0, 0x2041/11); false
    // without the bridge's node.
    bool set_pi_status_objects(bool own, bool legacy);
    Stats stats(bool *connected, bool *callbacks);
    std::vector<uint32_t> registered_pdos();

  private:
    Bus();
    struct Bridge {
        uint8_t ip[4];
        uint8_t mac[6];
    };
    struct Stream {
        uint32_t cob = 0, next = 0, remaining = 0;
    };

    // Consumes one injected failure of the named function; 0 when none is due.
    int injected_failure(const char *function);
    // The start of a call that needs the connection, under the lock: an injected
    // failure, CAN_STATUS_NOT_CONNECTED, or 0.
    int connected_call_locked(const char *function);
    // The bridge drops the connection (a disconnect, a restart): its PDOs go with it.
    void drop_connection_locked();
    void load_defaults();
    void start_thread_locked(std::unique_lock<std::mutex> &lock);
    void stop_thread(std::unique_lock<std::mutex> &lock);
    void run();
    std::unique_lock<std::mutex> enter_callback(std::unique_lock<std::mutex> &lock);
    bool has_work() const;
    Node *node_locked(uint8_t id);
    void add_interferometer_locked(uint8_t id, uint32_t productId, uint32_t revision);
    // A motor drive node's answer to a write: it moves and reports by PDO.
    void act_on_write(uint8_t id, Node &node, uint32_t key, const std::vector<uint8_t> &value);
    // Queues a PDO a node sends (when its COB-ID is registered).
    void send_pdo_locked(uint32_t cob, uint8_t d0, uint8_t d1, uint8_t d2);
    int transfer_check(uint8_t id, uint16_t index, uint8_t sub, int need, CAN_TRANSFER *transfer,
                       Object **object);
    // Bus frames of one SDO transfer: expedited up to 4 bytes, else initiate plus 7-byte
    // segments.
    static uint32_t sdo_segments(uint32_t size) { return size <= 4 ? 1 : 1 + (size + 6) / 7; }

    // Node time (nanoseconds) and the due actions; all under mutex_.
    int64_t now_locked() const;
    void schedule_locked(int64_t at, std::function<void()> action);
    void run_due_locked();
    // Ramp generators, PZT ramp nodes and the PI scanner (sim_ramp_nodes.cpp).
    uint32_t refuse_write_locked(uint8_t id, Node &node, uint32_t key, const uint8_t *data, uint32_t size);
    void refused_write_locked(Node &node, uint32_t key);
    void act_on_ramp_write(uint8_t id, Node &node, uint32_t key, const std::vector<uint8_t> &value);
    void home_search_locked(uint8_t id, Node &node);
    void act_on_closed_loop_write(Node &node, uint32_t key, const std::vector<uint8_t> &value);
    void after_closed_loop_read_locked(Node &node, uint32_t key);

    std::mutex mutex_;
    std::condition_variable work_; // the thread has something to do
    std::condition_variable idle_; // the thread finished a round
    std::mutex callback_mutex_;    // held while a callback runs

    std::vector<Bridge> bridges_;
    int listed_from_ = 1;
    bool overreport_ = false; // the count returned is all bridges, however many fit
    int enumerations_ = 0;
    bool connected_ = false;
    uint8_t fw_major_ = 1, fw_minor_ = 12;
    int config_a_ = 127, config_b_ = 1000;
    int bridge_error_ = 0;
    int error_resets_ = 0;
    std::map<std::string, std::pair<int, int>> failures_; // function -> status, times
    std::map<uint8_t, Node> nodes_;

    CAN_PDO_CALLBACK on_pdo_ = nullptr;
    CAN_EMCY_CALLBACK on_emcy_ = nullptr;
    std::vector<uint32_t> registered_;
    std::deque<CAN_PDO> pdos_;
    size_t unannounced_ = 0; // the newest PDOs of pdos_ not yet announced
    uint32_t pdo_capacity_ = 4096;
    bool overrun_ = false;
    std::deque<Emergency> emcys_;
    Stream stream_;
    bool busy_ = false; // the thread is in a delivery round
    bool stop_ = false;
    std::thread thread_;
    std::thread::id thread_id_;
    Stats stats_;
    int64_t (*time_fn_)(void *) = nullptr;
    void *time_context_ = nullptr;
    std::multimap<int64_t, std::function<void()>> due_;
    std::map<uint32_t, PiRamp> pi_ramps_;
    uint32_t pi_ramp_count_ = 100;
    uint32_t pi_ddl_tables_ = 0;
};

// Loads the nodes of a named instrument into nodes; false for an unknown name.
bool build_instrument(const std::string &name, std::map<uint8_t, Node> &nodes);

// Applies the file QX_CANSIM_CONTROL names, once after the start or cansim_reset.
void read_control_file();

} // namespace qx::sim::cansim
