// The CAN library stand-in, driven through the library's own functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "can_fixture.h"
#include "devices/can/can_library.h"
#include "test_support.h"

namespace {

// The shared CAN bus fixture with nothing added; the alias only gives these tests their own name.
class CanStandIn : public qx::test::CanBusTest {};

TEST_F(CanStandIn, SdoTransfersAnswerFromTheObjectDictionary)
{
    ASSERT_EQ(cansim_select_instrument("tvr"), 0);
    connect();
    // Aborts one object on node 70 with the given code.
    cansim_set_abort(70, 0x2000, 0, 0x08000020);
    // Index 0xFFFF makes node 73 abort every transfer: the "aborting node" case reads 0x1018 on it
    // and gets this code.
    cansim_set_abort(73, 0xFFFF, 0, 0x05040000);
    enum Op { Read, Write };
    const struct {
        const char *what;
        Op op;
        uint8_t node;
        uint16_t index;
        uint8_t sub;
        uint32_t size;
        int status;
        uint32_t result, abort;
    } cases[] = {
        {"product code", Read, 64, 0x1018, 2, 4, CAN_OK, 1, 0},
        {"larger buffer than the object", Read, 64, 0x1018, 3, 8, CAN_OK, 1, 0},
        {"read-write byte", Write, 68, 0x2044, 8, 1, CAN_OK, 1, 0},
        {"no such object", Read, 64, 0x3000, 0, 4, CAN_OK, 0, 0x06020000},
        {"no such sub-index", Read, 64, 0x1018, 9, 4, CAN_OK, 0, 0x06090011},
        {"write to a read-only object", Write, 64, 0x1018, 2, 4, CAN_OK, 0, 0x06010002},
        {"read of a write-only object", Read, 127, 0x2001, 0, 1, CAN_OK, 1, 0},
        {"read of a write-only object", Read, 62, 0x2001, 0, 1, CAN_OK, 0, 0x06010001},
        {"write of the wrong length", Write, 64, 0x2028, 0, 4, CAN_OK, 0, 0x06070010},
        {"variable length within its limit", Write, 62, 0x2003, 5, 32768, CAN_OK, 1, 0},
        {"variable length beyond its limit", Write, 62, 0x2003, 5, 32770, CAN_OK, 0, 0x06070010},
        {"buffer too small", Read, 64, 0x1018, 2, 2, CAN_STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"aborted object", Write, 70, 0x2000, 0, 1, CAN_OK, 0, 0x08000020},
        {"aborting node", Read, 73, 0x1018, 2, 4, CAN_OK, 0, 0x05040000},
        {"missing node", Read, 61, 0x1018, 2, 4, CAN_STATUS_TIMEOUT, 0, 0},
        {"missing node", Write, 66, 0x2034, 0, 2, CAN_STATUS_TIMEOUT, 0, 0},
    };
    // 40000 bytes of 0x5A, larger than the biggest transfer size in the table (32770).
    std::vector<uint8_t> buffer(40000, 0x5A);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every field is set to 99 first, so a passing check proves the simulator wrote result and
        // abortCode.
        CAN_TRANSFER t{99, 99, 99};
        // result and abortCode are compared only when the call itself returns CAN_OK; timeouts and
        // a buffer that is too small are told apart by status alone.
        int status = c.op == Read ? CAN_SDORead(c.node, c.index, c.sub, buffer.data(), c.size, &t)
                                  : CAN_SDOWrite(c.node, c.index, c.sub, buffer.data(), c.size, &t);
        EXPECT_EQ(status, c.status);
        if (status == CAN_OK) {
            EXPECT_EQ(t.result, c.result);
            EXPECT_EQ(t.abortCode, c.abort);
        }
    }
    // Once disconnected, even a read that succeeded above is refused with
    // CAN_STATUS_NOT_CONNECTED.
    ASSERT_EQ(CAN_Disconnect(), CAN_OK);
    CAN_TRANSFER t;
    EXPECT_EQ(CAN_SDORead(64, 0x1018, 2, buffer.data(), 4, &t), CAN_STATUS_NOT_CONNECTED);
}

TEST_F(CanStandIn, WritesAreReadBackAndIdentityIsKept)
{
    ASSERT_EQ(cansim_select_instrument("lyra-encoded"), 0);
    connect();
    uint16_t level = 0x1234, back = 0;
    CAN_TRANSFER t;
    // A write to node 61 is stored and read back unchanged, and reports the two bytes moved.
    ASSERT_EQ(CAN_SDOWrite(61, 0x2001, 0, &level, 2, &t), CAN_OK);
    EXPECT_EQ(t.result, 1u);
    EXPECT_EQ(t.bytesTransferred, 2u);
    ASSERT_EQ(CAN_SDORead(61, 0x2001, 0, &back, 2, &t), CAN_OK);
    EXPECT_EQ(back, 0x1234);
    uint32_t product = 0;
    ASSERT_EQ(CAN_SDORead(63, 0x1018, 2, &product, 4, &t), CAN_OK);
    EXPECT_EQ(product, 0x267215D7u);
    // A test sets what the node reports.
    uint8_t raw = 1, got = 0;
    // cansim_set_object changes what the node answers without a bus write; it returns 0 on
    // success.
    ASSERT_EQ(cansim_set_object(63, 0x2012, 0, &raw, 1), 0);
    ASSERT_EQ(CAN_SDORead(63, 0x2012, 0, &got, 1, &t), CAN_OK);
    EXPECT_EQ(got, 1);
    uint16_t seen = 0;
    // cansim_get_object returns the number of bytes copied, or -1 for an object the node lacks.
    EXPECT_EQ(cansim_get_object(61, 0x2001, 0, &seen, 2), 2);
    EXPECT_EQ(seen, 0x1234);
    EXPECT_EQ(cansim_get_object(61, 0x9999, 0, &seen, 2), -1);
}

TEST_F(CanStandIn, NodesAppearDisappearAndComeUp)
{
    ASSERT_EQ(cansim_select_instrument("optcan"), 0);
    connect();
    uint8_t nodes[CAN_NODE_TABLE_SIZE];
    ASSERT_EQ(CAN_EnumerateNodes(nodes), CAN_OK);
    std::vector<int> present;
    for (int id = 0; id < CAN_NODE_TABLE_SIZE; ++id)
        if (nodes[id] == CAN_NODE_PRESENT)
            present.push_back(id);
    // The node IDs the optcan instrument lists, in ascending order, including the bridge's own
    // node 127.
    EXPECT_EQ(present, (std::vector<int>{52, 62, 64, 66, 70, 72, 73, 127}));

    int status = -1;
    ASSERT_EQ(CAN_FindNode(66, &status), CAN_OK);
    EXPECT_EQ(status, CAN_NODE_PRESENT);
    cansim_remove_node(66);
    ASSERT_EQ(CAN_FindNode(66, &status), CAN_OK);
    EXPECT_EQ(status, 0);

    // With 3, node 72 reports state 127 on the second query and operational from the third on; -1
    // keeps node 73 at 127 for good.
    cansim_set_operational_after(72, 3);
    cansim_set_operational_after(73, -1);
    int states72[4], states73[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(CAN_GetNodeState(72, &states72[i]), CAN_OK);
        ASSERT_EQ(CAN_GetNodeState(73, &states73[i]), CAN_OK);
    }
    EXPECT_EQ(states72[1], 127);
    EXPECT_EQ(states72[2], CAN_NODE_OPERATIONAL);
    EXPECT_EQ(states72[3], CAN_NODE_OPERATIONAL);
    EXPECT_EQ(states73[3], 127);

    // A re-added node reports the given product code and revision, the revision at 0x1018/3.
    cansim_add_node(66, 0xCAFE, 0x00050001);
    uint32_t revision = 0;
    CAN_TRANSFER t;
    ASSERT_EQ(CAN_SDORead(66, 0x1018, 3, &revision, 4, &t), CAN_OK);
    EXPECT_EQ(revision, 0x00050001u);
    EXPECT_EQ(cansim_select_instrument("no such instrument"), -1);
}

TEST_F(CanStandIn, BridgeIsListedFromTheNthEnumeration)
{
    const uint8_t ip[4] = {10, 0, 0, 7}, mac[6] = {0, 1, 2, 3, 4, 5};
    cansim_add_bridge(ip, mac);
    // The added bridge appears only from the third enumeration; until then enumerations return 0
    // and connecting to it times out.
    cansim_set_bridges_listed_from(3);
    CAN_BRIDGE_ENTRY list[CAN_MAX_BRIDGES];
    EXPECT_EQ(CAN_EnumerateBridges(list, CAN_MAX_BRIDGES), 0);
    EXPECT_EQ(CAN_Connect(ip), CAN_STATUS_TIMEOUT);
    EXPECT_EQ(CAN_EnumerateBridges(list, CAN_MAX_BRIDGES), 0);
    // Two entries: the new bridge is at index 1, after one bridge the simulator already lists.
    ASSERT_EQ(CAN_EnumerateBridges(list, CAN_MAX_BRIDGES), 2);
    EXPECT_EQ(std::memcmp(list[1].ipAddress, ip, 4), 0);
    EXPECT_EQ(std::memcmp(list[1].macAddress, mac, 6), 0);
    EXPECT_EQ(CAN_Connect(ip), CAN_OK);
    EXPECT_EQ(CAN_EnumerateBridges(list, 1), 1); // the capacity is respected

    cansim_clear_bridges();
    EXPECT_EQ(CAN_EnumerateBridges(list, CAN_MAX_BRIDGES), 0);
    // Makes the next call return -1 once.
    ASSERT_EQ(cansim_fail_call("CAN_EnumerateBridges", -1, 1), 0);
    EXPECT_EQ(CAN_EnumerateBridges(list, CAN_MAX_BRIDGES), -1);
    cansim_stats_t stats;
    cansim_get_stats(&stats);
    // Six enumerations in all, counting the injected failure and the one capped at a single entry.
    EXPECT_EQ(stats.enumerations, 6u);
}

TEST_F(CanStandIn, ConfigurationAndResetRestartTheBridge)
{
    cansim_set_configuration(5, 250);
    cansim_set_firmware(10, 9);
    connect();
    uint8_t major = 0, minor = 0;
    ASSERT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_OK);
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 9);
    int a = 0, b = 0;
    ASSERT_EQ(CAN_GetBridgeConfiguration(&a, &b), CAN_OK);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 250);
    // Writing the configuration restarts the bridge, so the connection is lost until connect() is
    // called again.
    ASSERT_EQ(CAN_SetBridgeConfiguration(127, 1000), CAN_OK);
    EXPECT_EQ(CAN_GetBridgeConfiguration(&a, &b), CAN_STATUS_NOT_CONNECTED);
    connect();
    ASSERT_EQ(CAN_GetBridgeConfiguration(&a, &b), CAN_OK);
    EXPECT_EQ(a, 127);
    EXPECT_EQ(b, 1000);

    // An error that needs two resets, then one that never clears.
    cansim_set_bridge_error(0x21, 2);
    int error = 0;
    for (int expected : {0x21, 0x21, 0}) {
        ASSERT_EQ(CAN_GetLastBridgeError(&error), CAN_OK);
        EXPECT_EQ(error, expected);
        if (error) {
            ASSERT_EQ(CAN_ResetBridge(), CAN_OK);
            EXPECT_EQ(CAN_GetLastBridgeError(&error), CAN_STATUS_NOT_CONNECTED);
            connect();
        }
    }
    // With -1 the error never clears, however many resets are made.
    cansim_set_bridge_error(7, -1);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(CAN_ResetBridge(), CAN_OK);
        connect();
    }
    ASSERT_EQ(CAN_GetLastBridgeError(&error), CAN_OK);
    EXPECT_EQ(error, 7);
    cansim_stats_t stats;
    cansim_get_stats(&stats);
    // 14 resets: two for the clearing error and twelve for the one that stays.
    EXPECT_EQ(stats.resets, 14u);
    EXPECT_EQ(stats.configWrites, 1u);
}

TEST_F(CanStandIn, InjectedFailuresHitTheNamedCallsOnly)
{
    const uint8_t ip[4] = {192, 168, 0, 50};
    // Connecting straight to an address works without listing bridges first.
    EXPECT_EQ(CAN_Connect(ip), CAN_OK); // a known address needs no enumeration first
    // The next two calls return -4, which the checks below expect as CAN_STATUS_TCP_ERROR; the
    // third call succeeds again.
    ASSERT_EQ(cansim_fail_call("CAN_GetNodeState", -4, 2), 0);
    // An unknown call name is refused with -1.
    EXPECT_EQ(cansim_fail_call("CAN_NoSuchCall", -1, 1), -1);
    int state = 0, status = 0;
    EXPECT_EQ(CAN_FindNode(127, &status), CAN_OK);
    EXPECT_EQ(CAN_GetNodeState(127, &state), CAN_STATUS_TCP_ERROR);
    EXPECT_EQ(CAN_GetNodeState(127, &state), CAN_STATUS_TCP_ERROR);
    EXPECT_EQ(CAN_GetNodeState(127, &state), CAN_OK);
    EXPECT_EQ(state, CAN_NODE_OPERATIONAL);
    ASSERT_EQ(cansim_fail_call("CAN_Connect", -3, 5), 0);
    // A count of 0 removes the failure armed just before it.
    ASSERT_EQ(cansim_fail_call("CAN_Connect", 0, 0), 0); // removed again
    connect();
}

// Atomic because the callback writes it and the test thread reads it after cansim_wait_idle.
std::atomic<int> g_emcy_calls{0};
uint32_t g_emcy_args[6];
void CAN_CALL record_emcy(uint32_t node, uint32_t code, const CAN_EMCY_DATA *d, uint8_t reg)
{
    g_emcy_args[0] = node;
    g_emcy_args[1] = code;
    // The 12 bytes of d->value fill slots 2 to 4, three 32-bit values.
    std::memcpy(g_emcy_args + 2, d->value, 12);
    g_emcy_args[5] = reg;
    ++g_emcy_calls;
}

TEST_F(CanStandIn, EmergenciesRunTheCallbackOnlyWhileRegistered)
{
    // Registering before connect() is refused.
    EXPECT_EQ(CAN_RegisterEvents(nullptr, record_emcy), CAN_STATUS_NOT_CONNECTED);
    connect();
    ASSERT_EQ(CAN_RegisterEvents(nullptr, record_emcy), CAN_OK);
    g_emcy_calls = 0;
    cansim_inject_emcy(68, 0xFF01, 7, 8, 9, 0x81);
    cansim_wait_idle();
    EXPECT_EQ(g_emcy_calls, 1);
    const uint32_t expected[6] = {68, 0xFF01, 7, 8, 9, 0x81};
    EXPECT_EQ(std::memcmp(g_emcy_args, expected, sizeof expected), 0);
    // Passing nullptr removes the callback, so the next emergency is not delivered.
    ASSERT_EQ(CAN_RegisterEvents(nullptr, nullptr), CAN_OK);
    cansim_inject_emcy(68, 0xFF02, 0, 0, 0, 0);
    cansim_wait_idle();
    EXPECT_EQ(g_emcy_calls, 1);
    CAN_PDO pdo;
    // No PDO has been queued, so the read reports CAN_STATUS_NO_PDO.
    EXPECT_EQ(CAN_GetPDO(&pdo), CAN_STATUS_NO_PDO);
}

} // namespace

namespace {

TEST_F(CanStandIn, TheEnvironmentChoosesTheInstrumentAtReset)
{
    const struct {
        const char *value;
        uint8_t node;
        int status; // CAN_FindNode status of node
    } cases[] = {
        {"optcan", 66, CAN_NODE_PRESENT},
        {"lyra", 61, CAN_NODE_PRESENT},
        {"no such instrument", 61, 0}, // falls back to the bridge's own node
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The variable is read at cansim_reset and unset right after, so it does not carry over to
        // later cases or tests.
        ASSERT_EQ(setenv("QX_CANSIM_INSTRUMENT", c.value, 1), 0);
        cansim_reset();
        unsetenv("QX_CANSIM_INSTRUMENT");
        connect();
        int status = -1;
        // With an unknown name only the bridge's own node, 127, is present.
        ASSERT_EQ(CAN_FindNode(c.node, &status), CAN_OK);
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(CAN_FindNode(127, &status), CAN_OK);
        EXPECT_EQ(status, CAN_NODE_PRESENT);
    }
}

} // namespace

namespace {

// Reads four bytes and assembles them little-endian; b[3] is widened before the shift by 24 so a
// top byte of 128 or more does not overflow int. The abort code is passed out only when asked for.
uint32_t sdo_u32(uint8_t node, uint16_t index, uint8_t sub, uint32_t *abort = nullptr)
{
    uint8_t b[4] = {};
    CAN_TRANSFER t{};
    EXPECT_EQ(CAN_SDORead(node, index, sub, b, sizeof b, &t), CAN_OK);
    if (abort)
        *abort = t.abortCode;
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

TEST_F(CanStandIn, ControlCommandsReachTheLibrary)
{
    // Text after '#' is ignored; the line still returns 0.
    ASSERT_EQ(cansim_control("instrument tvr  # from the bridge's own node to a whole instrument"), 0);
    connect();
    // The lines run in table order and act on the same bus, so "remove-node 5" removes the node
    // the line before added.
    const struct {
        const char *text;
        std::function<void()> check;
    } cases[] = {
        {"firmware 2 3",
         [] {
             uint8_t major = 0, minor = 0;
             ASSERT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_OK);
             EXPECT_EQ(major, 2);
             EXPECT_EQ(minor, 3);
         }},
        {"configuration 100 500",
         [] {
             int node = 0, kbit = 0;
             ASSERT_EQ(CAN_GetBridgeConfiguration(&node, &kbit), CAN_OK);
             EXPECT_EQ(node, 100);
             EXPECT_EQ(kbit, 500);
         }},
        {"add-node 5 0x1234 7", [] { EXPECT_EQ(sdo_u32(5, 0x1018, 2), 0x1234u); }},
        {"remove-node 5",
         [] {
             int status = -1;
             ASSERT_EQ(CAN_FindNode(5, &status), CAN_OK);
             EXPECT_EQ(status, 0);
         }},
        {"object 68 0x2044 8 1 0x5A", [] { EXPECT_EQ(sdo_u32(68, 0x2044, 8), 0x5Au); }},
        // The error register's fault bits are its fourth byte (CANopen data are
        // little-endian: the register's top byte).
        {"pzt-faults 62 0x40", [] { EXPECT_EQ(sdo_u32(62, 0x1002, 0), 0x40000000u); }},
        {"abort 64 0x1018 2 0x08000020",
         [] {
             uint32_t abort = 0;
             sdo_u32(64, 0x1018, 2, &abort);
             EXPECT_EQ(abort, 0x08000020u);
         }},
        {"fail CAN_GetNodeState -3 1",
         [] {
             // Armed with a count of 1, so only the first call fails with -3.
             int state = 0;
             EXPECT_EQ(CAN_GetNodeState(64, &state), -3);
             EXPECT_EQ(CAN_GetNodeState(64, &state), CAN_OK);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(cansim_control(c.text), 0);
        c.check();
    }
}

TEST_F(CanStandIn, RefusedControlLinesChangeNothing)
{
    ASSERT_EQ(cansim_select_instrument("tvr"), 0);
    uint8_t before = 0;
    ASSERT_EQ(cansim_get_object(68, 0x2044, 8, &before, 1), 1);
    const char *bad[] = {"instrument warp",
                         "fail CAN_Bogus 1 1",
                         "firmware 256 0",
                         "firmware 1",
                         "object 64 0x3000 0 4 1",
                         "object 68 0x2044 8 3 1",
                         "object 68 0x2044 8 1 0x100",
                         "amplifier-fault 64 1 1",
                         "home-search 66 maybe 0 0",
                         "add-node 128 1 1",
                         "closed-loop-nodes 1",
                         "bridges-listed-from 0",
                         "launch"};
    // Each line is refused with 1, whether the command, call name, value range, node ID or
    // argument count is wrong.
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(cansim_control(line), 1);
    }
    // None of the refused lines armed a failure or delayed the bridges, so connect() succeeds at
    // once.
    connect(); // no failure armed, bridges listed at once
    uint8_t major = 0, minor = 0;
    ASSERT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_OK);
    // Firmware 1.12 is what the simulator reports here; the refused "firmware" lines did not
    // change it.
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(sdo_u32(68, 0x2044, 8), before);
    int status = -1;
    ASSERT_EQ(CAN_FindNode(64, &status), CAN_OK);
    EXPECT_EQ(status, CAN_NODE_PRESENT); // still the tvr instrument
}

TEST_F(CanStandIn, ControlFileFromTheEnvironmentIsReadAtTheFirstEnumeration)
{
    qx::test::TempDir dir;
    const std::string control = dir.file("control.txt");
    // The file holds commands that apply, one line that is not a command, and a failure armed for
    // the first enumeration.
    qx::test::write_file(control, "instrument lyra\n"
                                  "fail CAN_EnumerateBridges -5 1   # the first enumeration fails\n"
                                  "firmware 3 1\n"
                                  "not a command\n");
    ASSERT_EQ(setenv("QX_CANSIM_CONTROL", control.c_str(), 1), 0);
    cansim_reset();
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    // The file is read at this first enumeration, so its armed failure hits this very call.
    EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), -5);
    // The file is not read again, so the second enumeration lists the bridge, and the commands
    // after the bad line have still applied.
    connect(); // read once: the second enumeration lists the bridge
    uint8_t major = 0, minor = 0;
    ASSERT_EQ(CAN_GetFirmwareVersion(&major, &minor), CAN_OK);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1);
    int status = -1;
    ASSERT_EQ(CAN_FindNode(61, &status), CAN_OK);
    EXPECT_EQ(status, CAN_NODE_PRESENT);
    // a reset forgets the file was read
    cansim_reset();
    EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), -5);
    // a file that cannot be read leaves the bus as it is
    ASSERT_EQ(setenv("QX_CANSIM_CONTROL", dir.file("missing.txt").c_str(), 1), 0);
    cansim_reset();
    // The unreadable file adds nothing, and the enumeration lists one bridge.
    EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
    unsetenv("QX_CANSIM_CONTROL");
}

} // namespace
