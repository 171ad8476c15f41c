// The simulated bus: the one instance, its defaults, injected failures and the bridge.
#include "sim_bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cansim.h"

namespace qx::sim::cansim {

Bus &Bus::instance()
{
    // Never destroyed: the library's thread may still deliver while the process exits.
    static Bus *bus = new Bus;
    // The function-local static is set up once, on first use.
    return *bus;
}

Bus::Bus()
{
    load_defaults();
}

// Builds one bridge, firmware 1.12 and configuration values 127 and 1000, and clears failures,
// events, PDO state and statistics. The PDO capacity is set to 4096 and the PI ramp count to 100.
void Bus::load_defaults()
{
    bridges_.clear();
    bridges_.push_back(Bridge{{192, 168, 0, 50}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}});
    listed_from_ = 1;
    overreport_ = false;
    enumerations_ = 0;
    connected_ = false;
    fw_major_ = 1;
    fw_minor_ = 12;
    config_a_ = 127;
    config_b_ = 1000;
    bridge_error_ = 0;
    error_resets_ = 0;
    failures_.clear();
    nodes_.clear();
    const char *preset = std::getenv("QX_CANSIM_INSTRUMENT");
    // Falls back to the "none" instrument when QX_CANSIM_INSTRUMENT is unset or build_instrument
    // rejects its value.
    if (!preset || !build_instrument(preset, nodes_))
        build_instrument("none", nodes_);
    on_pdo_ = nullptr;
    on_emcy_ = nullptr;
    registered_.clear();
    pdos_.clear();
    unannounced_ = 0;
    pdo_capacity_ = 4096;
    overrun_ = false;
    emcys_.clear();
    stream_ = Stream{};
    stats_ = Stats{};
    time_fn_ = nullptr;
    time_context_ = nullptr;
    due_.clear();
    pi_ramps_.clear();
    pi_ramp_count_ = 100;
    pi_ddl_tables_ = 0;
}

// Returns the stored status and counts one use. The entry is erased once its remaining count drops
// to zero or below. For example, a count of 2 fails two calls and the third call goes through.
int Bus::injected_failure(const char *function)
{
    auto it = failures_.find(function);
    if (it == failures_.end())
        return 0;
    int status = it->second.first;
    if (--it->second.second <= 0)
        failures_.erase(it);
    return status;
}

int Bus::connected_call_locked(const char *function)
{
    // An injected failure takes precedence over the not-connected check.
    if (int f = injected_failure(function))
        return f;
    return connected_ ? 0 : CAN_STATUS_NOT_CONNECTED;
}

// Losing the connection also discards PDOs that are waiting and resets the count of unannounced
// ones.
void Bus::drop_connection_locked()
{
    connected_ = false;
    pdos_.clear();
    unannounced_ = 0;
}

// ---- Bridge ------------------------------------------------------------------------

int Bus::enumerate_bridges(CAN_BRIDGE_ENTRY *bridges, int capacity)
{
    std::lock_guard lock(mutex_);
    ++stats_.enumerations;
    // The statistic counts every call, but enumerations_ counts only calls that pass the argument
    // checks.
    if (int f = injected_failure("CAN_EnumerateBridges"))
        return f;
    if (!bridges || capacity <= 0)
        return CAN_STATUS_ERROR;
    // With listed_from_ at 3, the first two valid enumerations report no bridges and the third
    // lists them.
    if (++enumerations_ < listed_from_)
        return 0;
    int n = std::min<int>(capacity, int(bridges_.size()));
    for (int i = 0; i < n; ++i) {
        std::memcpy(bridges[i].ipAddress, bridges_[i].ip, 4);
        std::memcpy(bridges[i].macAddress, bridges_[i].mac, 6);
    }
    // With overreporting on, the return value is the full bridge count even when fewer entries fit
    // in capacity.
    return overreport_ ? int(bridges_.size()) : n;
}

int Bus::connect(const uint8_t ip[4])
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_Connect"))
        return f;
    if (!ip)
        return CAN_STATUS_ERROR;
    // A bridge listed only from a later enumeration is not on the network before.
    bool online = listed_from_ <= 1 || enumerations_ >= listed_from_;
    for (const Bridge &b : bridges_) {
        if (std::memcmp(b.ip, ip, 4) == 0 && online) {
            connected_ = true;
            ++stats_.connects;
            return CAN_OK;
        }
    }
    return CAN_STATUS_TIMEOUT; // nobody answers at that address
}

int Bus::disconnect()
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_Disconnect"))
        return f;
    drop_connection_locked();
    return CAN_OK;
}

int Bus::get_firmware_version(uint8_t *major, uint8_t *minor)
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_GetFirmwareVersion"))
        return f;
    if (!major || !minor)
        return CAN_STATUS_ERROR;
    *major = fw_major_;
    *minor = fw_minor_;
    return CAN_OK;
}

int Bus::get_configuration(int *a, int *b)
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_GetBridgeConfiguration"))
        return f;
    if (!a || !b)
        return CAN_STATUS_ERROR;
    *a = config_a_;
    *b = config_b_;
    return CAN_OK;
}

int Bus::set_configuration(int a, int b)
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_SetBridgeConfiguration"))
        return f;
    config_a_ = a;
    config_b_ = b;
    ++stats_.configWrites;
    drop_connection_locked(); // the bridge restarts with the new configuration
    return CAN_OK;
}

int Bus::get_last_error(int *error)
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_GetLastBridgeError"))
        return f;
    if (!error)
        return CAN_STATUS_ERROR;
    *error = bridge_error_;
    return CAN_OK;
}

int Bus::reset_bridge()
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_ResetBridge"))
        return f;
    ++stats_.resets;
    // A negative error_resets_ never clears the error. Otherwise the error clears on the reset
    // that brings the count to zero or below; for example, 2 clears it on the second reset.
    if (bridge_error_ != 0 && error_resets_ >= 0 && --error_resets_ <= 0)
        bridge_error_ = 0;
    drop_connection_locked();
    // Every node's state-poll count starts again from zero after a bridge reset.
    for (auto &[id, node] : nodes_)
        node.statePolls = 0;
    return CAN_OK;
}

} // namespace qx::sim::cansim
