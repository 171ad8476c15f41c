// The simulated frame grabber's catalogue: devices, their inputs and the inputs' modes
// counted, named, looked up, chosen and queried, each answer with the library's error
// number after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "acq_fixture.h"

namespace qx::test {
namespace {

// Turns a possibly null name into printable text, so null returns can sit in the table as "(null)"
// and be compared like any other answer.
std::string text(const char *s)
{
    return s ? s : "(null)";
}

TEST(FgsimCatalogue, LevelsAnswerInTurn)
{
    AcqEnv env;
    // Two devices: the first has two inputs with two and one modes, the second has one input with
    // one mode. The ids seen below follow device d, input d·10+i and mode d·100+i·10+m, e.g. 11,
    // 12, 112.
    env.write_ini(make_ini({{2, 1}, {1}}));
    ASSERT_EQ(sim::fgsim::sim_InitDeviceMgr("ZoDer.ini"), 1);
    double rate = 0;

    // Each step's call returns its result as text, which is compared with answer before the
    // library's last error is read. The steps share the simulator's state (name cursors and the
    // current device, input and mode), so reordering them changes the answers.
    struct Step {
        const char *what;
        std::function<std::string()> call;
        std::string answer;
        int error; // GetLastAcqError after the call
    };
    auto n = [](int v) { return std::to_string(v); };
    // Errors do not stick: a step after one that set 11 reads 0 again. Unknown devices and inputs
    // give 11, bad mode names or ids give 10, and a device query with no input chosen gives 12.
    // Asking for the next mode name before the first one returns the first, and selecting device 1
    // again keeps its input and mode while device 2 starts with none.
    const Step steps[] = {
        {"devices", [&] { return n(sim::fgsim::sim_GetNumAcqDevices()); }, "2", 0},
        {"first device", [] { return text(sim::fgsim::sim_GetFirstAcqDeviceName()); }, "Board 1", 0},
        {"next device", [] { return text(sim::fgsim::sim_GetNextAcqDeviceName()); }, "Board 2", 0},
        {"past the last device", [] { return text(sim::fgsim::sim_GetNextAcqDeviceName()); }, "(null)", 0},
        {"device by name", [&] { return n(sim::fgsim::sim_GetAcqDeviceId("Board 2")); }, "2", 0},
        {"unknown device name", [&] { return n(sim::fgsim::sim_GetAcqDeviceId("Board 9")); }, "0", 11},
        {"inputs of the first device", [&] { return n(sim::fgsim::sim_GetNumInputDevices()); }, "2", 0},
        {"modes with no input", [&] { return n(sim::fgsim::sim_GetNumInputModes()); }, "0", 11},
        {"mode name with no input", [] { return text(sim::fgsim::sim_GetFirstInputModeName()); }, "(null)",
         0},
        {"mode id with no input", [&] { return n(sim::fgsim::sim_GetInputModeId("Mode 1 1 1")); }, "0", 0},
        {"mode with no input", [&] { return n(sim::fgsim::sim_SetCurrentInputMode(111)); }, "0", 0},
        {"current input, none", [&] { return n(sim::fgsim::sim_GetCurrentInputDevice()); }, "0", 0},
        {"unknown input", [&] { return n(sim::fgsim::sim_SetCurrentInputDevice(99)); }, "0", 11},
        {"input", [&] { return n(sim::fgsim::sim_SetCurrentInputDevice(11)); }, "1", 0},
        {"current input", [&] { return n(sim::fgsim::sim_GetCurrentInputDevice()); }, "11", 0},
        {"second input by name", [&] { return n(sim::fgsim::sim_GetInputDeviceId("Camera 1 2")); }, "12", 0},
        {"modes", [&] { return n(sim::fgsim::sim_GetNumInputModes()); }, "2", 0},
        {"next mode before the first", [] { return text(sim::fgsim::sim_GetNextInputModeName()); },
         "Mode 1 1 1", 0},
        {"first mode", [] { return text(sim::fgsim::sim_GetFirstInputModeName()); }, "Mode 1 1 1", 0},
        {"next mode", [] { return text(sim::fgsim::sim_GetNextInputModeName()); }, "Mode 1 1 2", 0},
        {"past the last mode", [] { return text(sim::fgsim::sim_GetNextInputModeName()); }, "(null)", 0},
        {"mode by name", [&] { return n(sim::fgsim::sim_GetInputModeId("Mode 1 1 2")); }, "112", 0},
        {"mode by no name", [&] { return n(sim::fgsim::sim_GetInputModeId(nullptr)); }, "0", 10},
        {"unknown mode", [&] { return n(sim::fgsim::sim_SetCurrentInputMode(999)); }, "0", 10},
        {"mode", [&] { return n(sim::fgsim::sim_SetCurrentInputMode(112)); }, "1", 0},
        {"current mode", [&] { return n(sim::fgsim::sim_GetCurrentInputMode()); }, "112", 0},
        {"mode query",
         [&] {
             // The query returns 1 on success and writes the mode's value into rate; the value is
             // cut to an int so both fit one answer string.
             const int rc = sim::fgsim::sim_AcqInputModeQuery("MAX USER WIDTH", &rate);
             return n(rc) + " " + n(static_cast<int>(rate));
         },
         "1 64", 0},
        {"input query", [&] { return n(sim::fgsim::sim_AcqInputDeviceQuery("PIXEL SIZE", &rate)); }, "1", 0},
        {"same device again", [&] { return n(sim::fgsim::sim_SetCurrentAcqDevice(1)); }, "1", 0},
        {"the input stays", [&] { return n(sim::fgsim::sim_GetCurrentInputMode()); }, "112", 0},
        {"other device", [&] { return n(sim::fgsim::sim_SetCurrentAcqDevice(2)); }, "1", 0},
        {"its input is not chosen", [&] { return n(sim::fgsim::sim_GetCurrentInputDevice()); }, "0", 0},
        {"nor its mode", [&] { return n(sim::fgsim::sim_GetCurrentInputMode()); }, "0", 0},
        {"input query with no input",
         [&] { return n(sim::fgsim::sim_AcqInputDeviceQuery("PIXEL SIZE", &rate)); }, "0", 12},
        {"its inputs", [&] { return n(sim::fgsim::sim_GetNumInputDevices()); }, "1", 0},
        {"unknown device", [&] { return n(sim::fgsim::sim_SetCurrentAcqDevice(7)); }, "0", 11},
    };
    for (const Step &s : steps) {
        // Labels any failure with the step's name, since every step checks the same two
        // expressions.
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.call(), s.answer);
        EXPECT_EQ(sim::fgsim::sim_GetLastAcqError(), s.error);
    }

    // An injected fault answers before the catalogue is read, and is recorded.
    sim::fgsim::fail_call("GetNumInputDevices", 5, 1);
    // The fault set just above makes this one call fail with error 5 before any lookup; the
    // following call answers normally with device 2's single input, so the fault applied once.
    EXPECT_EQ(sim::fgsim::sim_GetNumInputDevices(), 0);
    EXPECT_EQ(sim::fgsim::sim_GetLastAcqError(), 5);
    EXPECT_EQ(sim::fgsim::sim_GetNumInputDevices(), 1);
    // Empties the call log so the next call is its only entry, recorded by name with its argument
    // as decimal text.
    sim::fgsim::clear_calls();
    sim::fgsim::sim_SetCurrentInputDevice(21);
    ASSERT_EQ(sim::fgsim::calls().size(), 1u);
    EXPECT_EQ(sim::fgsim::calls()[0].name, "SetCurrentInputDevice");
    EXPECT_EQ(sim::fgsim::calls()[0].args, "21");
}

} // namespace
} // namespace qx::test
