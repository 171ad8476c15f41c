// Finding and connecting the Ethernet-to-CAN bridge, bringing it into the required
// configuration and an error-free state, and finding the nodes behind it.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/host_hooks.h"
#include "devices/can/can_library.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/utilities.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_nodes.h"
#include "qx/can_power.h"
#include "qx/common.h"
#include "qx/utils.h"

namespace {

// Every pause of the power-on lets the host run its idle work.
void pause_ms(long long ms)
{
    // The host's idle work runs after every pause, not while it lasts.
    qx::platform::sleep_ms(ms);
    qx::host_idle();
}

int connect_bridge(const sb_can_info_t *ci)
{
    int rc = CAN_Connect(ci->ipAddress);
    if (rc != CAN_OK) {
        // Any connect failure is logged under the power-on's name and reported as a bridge-finding
        // error.
        u_print_timestamped("%s: CAN_Connect canErr = %d\n", "can_inst_on", rc);
        return ERR_CAN_FINDING_BRIDGE;
    }
    return 0;
}

} // namespace

namespace qx::can {

// The version in the file name of the loaded CAN library (libKelmCANopen.so.M.N).
int can_library_version(int *major, int *minor)
{
    // Returns 1 when the module list is unavailable, no loaded module matches, or the version
    // cannot be read; the first matching path decides.
    auto paths = qx::platform::loaded_module_paths();
    if (!paths)
        return 1;
    for (const auto &path : *paths) {
        if (path.find("KelmCANopen") == std::string::npos)
            continue;
        u_module_info_t r{};
        // a longer text is cut at the buffer's end, as the field allows
        (void)std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        u_module_version(nullptr, &r);
        // A negative major number means no version could be taken from the path.
        if (r.version[0] < 0)
            return 1;
        *major = r.version[0];
        *minor = r.version[1];
        return 0;
    }
    return 1;
}

} // namespace qx::can

using qx::can::can_library_version;

int find_bridge(sb_can_info_t *ci)
try {
    static const char *const self = "find_bridge";
    if (!ci)
        return ERR_INVALID_PARAM;
    char mac[24];
    // the buffer holds the longest text
    (void)std::snprintf(mac, sizeof mac, "%2.2X %2.2X %2.2X %2.2X %2.2X %2.2X", ci->macAddress[0],
                        ci->macAddress[1], ci->macAddress[2], ci->macAddress[3], ci->macAddress[4],
                        ci->macAddress[5]);
    // All-ones until a match is copied in, so a failed search leaves no stale address.
    std::memset(ci->ipAddress, 0xFF, sizeof ci->ipAddress);
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    bool found = false;
    // Up to three listings; only a missing MAC leads to another try, with two pauses of 2 s at
    // most, while a failed or empty listing returns at once.
    for (int attempt = 1; attempt <= 3 && !found; ++attempt) {
        const int n = CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES);
        if (n < 0) {
            // Any failure of the listing, not only the one status the library
            // documents, is a failure rather than "nothing found".
            u_print_timestamped("%s: CAN_EnumerateBridges failed\n", self);
            return n == CAN_STATUS_ERROR ? ERR_CAN_FINDING_BRIDGE : can_err_to_err(n);
        }
        if (n == 0) {
            u_print_timestamped("%s: CAN_EnumerateBridges found no CAN bridges\n", self);
            return ERR_CAN_FINDING_BRIDGE;
        }
        // A library that reports more bridges than the list holds filled no more.
        const int listed = n < CAN_MAX_BRIDGES ? n : CAN_MAX_BRIDGES;
        for (int i = 0; i < listed; ++i) {
            // The MAC is compared on six bytes and the four IPv4 bytes are copied.
            if (std::memcmp(bridges[i].macAddress, ci->macAddress, 6) == 0) {
                std::memcpy(ci->ipAddress, bridges[i].ipAddress, 4);
                found = true;
                break;
            }
        }
        if (!found && attempt < 3)
            pause_ms(2000);
    }
    if (!found) {
        u_print_timestamped("CAN bridge with MAC address %s not found on network\n", mac);
        return ERR_CAN_MACADDRESS_ERROR;
    }
    // The MAC text was formatted before the search, so it is also available for the not-found
    // message.
    u_msg_sink("Found CAN bridge\n");
    u_msg_sink("MAC address: %s\n", mac);
    u_msg_sink("IP  address: %d.%d.%d.%d\n", ci->ipAddress[0], ci->ipAddress[1], ci->ipAddress[2],
               ci->ipAddress[3]);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Returns 1 or 0, not an error code; both library failures and an absent node give 0 after
// logging.
int find_node(uint8_t nodeId, const char *nodeName)
try {
    int status = 0;
    int rc = CAN_FindNode(nodeId, &status);
    if (rc != CAN_OK) {
        u_print_timestamped("%s: Error finding node %s: CAN_FindNode canErr = %d\n", "find_node", nodeName,
                            rc);
        return 0;
    }
    if (status != CAN_NODE_PRESENT) {
        u_print_timestamped("%s: Error finding node %s: CAN_FindNode status = %d\n", "find_node", nodeName,
                            status);
        return 0;
    }
    return 1;
} catch (...) {
    return qx::c_entry_failed(0);
}

int wait_for_node_operational(uint8_t nodeId, const char *nodeName)
try {
    static const char *const self = "wait_for_node_operational";
    int state = 0;
    // Ten polls with 200 ms pauses between them, about 1.8 s in all; the final message shows the
    // last state read.
    for (int poll = 1; poll <= 10; ++poll) {
        int rc = CAN_GetNodeState(nodeId, &state);
        if (rc != CAN_OK) {
            u_print_timestamped("%s: Error waiting for node %s operational: CAN_GetNodeState canErr = %d\n",
                                self, nodeName, rc);
            return 0;
        }
        if (state == CAN_NODE_OPERATIONAL)
            return 1;
        if (poll < 10)
            pause_ms(200);
    }
    u_print_timestamped("%s: Timeout waiting for node %s operational: CAN_GetNodeState status = %d\n", self,
                        nodeName, state);
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

int get_operational_node(sys_info_t *si, uint8_t nodeId, const char *nodeName, uint32_t *productId)
try {
    // The node must first be found and then operational before its product id is read; productId
    // may be null.
    if (!find_node(nodeId, nodeName) || !wait_for_node_operational(nodeId, nodeName))
        return 0;
    uint32_t id = 0;
    int rc = can_read_productID(si, nodeId, &id);
    if (rc != 0) {
        u_print_timestamped("%s: Error getting node %s product ID: %s\n", "get_operational_node", nodeName,
                            u_error_name(rc));
        return 0;
    }
    if (productId)
        *productId = id;
    return 1;
} catch (...) {
    return qx::c_entry_failed(0);
}

int can_reset_bridge(sys_info_t *si)
try {
    // Only a CAN instrument board is accepted, and a null si is rejected the same way.
    if (!si || si->instrBdType != SB_BD_CAN)
        return ERR_WRONG_INSTR_BOARD;
    int rc = CAN_ResetBridge();
    if (rc != CAN_OK) {
        u_msg_sink("CAN_ResetBridge canErr %d\n", rc);
        return ERR_HW_FAIL;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_check_bridge_status(sys_info_t *si)
try {
    if (!si || si->instrBdType != SB_BD_CAN)
        return ERR_WRONG_INSTR_BOARD;
    uint8_t status = 0;
    int rc = can_read_bridge_status(si, &status);
    if (rc != 0)
        return rc;
    const char *fault = nullptr;
    // Bit 3 set means external 12 V is present, so its absence is the fault; the checks run in
    // this order and the first match is reported.
    if (!(status & 0x08))
        fault = "Bridge Status: External 12V power fault\n";
    else if (status & 0x04)
        fault = "Bridge Status: -12V power trip\n";
    else if (status & 0x02)
        fault = "Bridge Status: +12V power trip\n";
    else if (si->nodePresent[SB_PRESENT_TRIPLE_PZT] || si->nodePresent[SB_PRESENT_LARGE_AP]) {
        uint32_t err = 0;
        rc = can_read_pztramp_errchk(si, &err);
        if (rc != 0)
            return rc;
        // The fault bits are the register's fourth byte (its top byte, read
        // little-endian); the other three bytes are no faults.
        const uint8_t faults = static_cast<uint8_t>(err >> 24);
        static const struct {
            int bit;
            const char *text;
        } pzt[] = {
            {0, "Triple PZT node: Large aperture channel A fault\n"},
            {1, "Triple PZT node: Large aperture channel B fault\n"},
            {2, "Triple PZT node: Large aperture channel C fault\n"},
            {4, "Triple PZT node: High voltage supply under-voltage fault\n"},
            {5, "Triple PZT node: High voltage supply over-voltage fault\n"},
            {6, "Triple PZT node: VSync lost\n"},
        };
        // The first listed bit that is set wins; bits 3 and 7 are not reported. A fault byte of
        // 0x30, for example, reports the under-voltage fault.
        for (const auto &p : pzt) {
            if (faults & (1u << p.bit)) {
                fault = p.text;
                break;
            }
        }
    }
    if (!fault)
        return 0;
    // A found fault is logged and reported as an instrument power error; no fault gives 0.
    u_print_timestamped("%s", fault);
    return ERR_INST_POWER;
} catch (...) {
    return qx::c_entry_failed();
}

int can_bridge_bring_up(sys_info_t *si)
try {
    // Messages carry the name of the power-on that calls this sequence.
    static const char *const self = "can_inst_on";
    if (!si || si->instrBdType != SB_BD_CAN)
        return ERR_WRONG_INSTR_BOARD;
    sb_can_info_t *ci = si->canInfo;
    if (!ci)
        return ERR_HW_FAIL;
    // A MAC whose first byte is 0xFF is refused before any search.
    if (ci->macAddress[0] == 0xFF)
        return ERR_CAN_MACADDRESS_ERROR;
    int rc = find_bridge(ci);
    if (rc != 0)
        return rc;
    if ((rc = connect_bridge(ci)) != 0)
        return rc;
    rc = CAN_GetFirmwareVersion(&ci->fwMajor, &ci->fwMinor);
    if (rc != CAN_OK) {
        u_print_timestamped("%s: CAN_GetFirmwareVersion canErr = %d\n", self, rc);
        return ERR_CAN_BRIDGE_ERROR;
    }
    u_msg_sink("Bridge firmware version: major = %hu, minor = %hu\n",
               static_cast<unsigned short>(ci->fwMajor), static_cast<unsigned short>(ci->fwMinor));
    int major = 0, minor = 0;
    // Informational only: if the library version cannot be read, the bring-up goes on.
    if (can_library_version(&major, &minor) == 0)
        u_msg_sink("DLL version: major = %d, minor = %d\n", major, minor);
    int nodeId = 0, rate = 0;
    rc = CAN_GetBridgeConfiguration(&nodeId, &rate);
    if (rc != CAN_OK) {
        u_print_timestamped("%s: CAN_GetBridgeConfiguration canErr = %d\n", self, rc);
        return ERR_CAN_BRIDGE_ERROR;
    }
    // The bridge must be node 127 at rate 1000; changing it requires a 2 s pause and a fresh
    // connection.
    if (nodeId != 127 || rate != 1000) {
        rc = CAN_SetBridgeConfiguration(127, 1000);
        if (rc != CAN_OK) {
            u_print_timestamped("%s: CAN_SetBridgeConfiguration canErr = %d\n", self, rc);
            return ERR_CAN_BRIDGE_ERROR;
        }
        pause_ms(2000);
        if ((rc = connect_bridge(ci)) != 0)
            return rc;
    }
    int error = 0;
    // Each round reads the bridge's last error, returns 0 once it is zero, and otherwise resets,
    // waits 2 s and reconnects.
    for (int resets = 0;; ++resets) {
        rc = CAN_GetLastBridgeError(&error);
        if (rc != CAN_OK) {
            u_print_timestamped("%s: CAN_GetLastBridgeError canErr = %d\n", self, rc);
            return ERR_CAN_BRIDGE_ERROR;
        }
        if (error == 0)
            return 0;
        if ((rc = can_reset_bridge(si)) != 0)
            return rc;
        pause_ms(2000);
        if ((rc = connect_bridge(ci)) != 0)
            return rc;
        if (resets == 9) {
            // The tenth reset is the last: its outcome is not read again.
            break;
        }
    }
    // The error printed is the one read before the tenth reset.
    u_print_timestamped("%s: Unable to reset bridge with no errors after 10 tries: ", self);
    u_msg_sink("CAN_GetLastBridgeError = %d\n", error);
    return ERR_CAN_BRIDGE_ERROR;
} catch (...) {
    return qx::c_entry_failed();
}
