// The quadrature card driver against the card library stand-in, loaded at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "quadsim.h"
#include "qx/position.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

class Usded2 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        (void)pi_usded2_unload();
        quadsim_reset();
        use_library(QX_SEIDRV_LIBRARY);
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
        r.posInstrType = PI_USDED2;
        r.posInstrDevice = device;
    }
    void TearDown() override
    {
        (void)pi_usded2_unload();
        ::unsetenv("QX_USDED2_LIBRARY");
    }
    static void use_library(const std::string &path) { ::setenv("QX_USDED2_LIBRARY", path.c_str(), 1); }

    // The card number is the device text's last character, which must be a digit. "ED2-1" selects
    // card 1, "card7" card 7, and "ED2" card 2. The array keeps the text writable for the char*
    // field.
    char device[8] = "ED2-1";
    sys_info_t r{};
};

TEST_F(Usded2, OpenReadZeroAndTheTwoModes)
{
    // Before any open the library is not loaded, and the reading is refused before the output
    // pointer is used, even a null one.
    EXPECT_EQ(pi_usded2_pos(&r, nullptr), ERR_USDED2_LIB_NOT_LOADED);
    ASSERT_EQ(pi_usded2_open(&r, 0), 0);
    // Option 0 initialises the card in mode 44 without resetting it.
    EXPECT_EQ(quadsim_mode(1), 44);
    EXPECT_EQ(quadsim_calls("ResetSEI"), 0);
    quadsim_set_counter(1, 1, -2500);
    quadsim_set_counter(1, 2, 999); // the second channel is not the position
    double v = 0;
    ASSERT_EQ(pi_usded2_pos(&r, &v), 0);
    EXPECT_EQ(v, -2500);
    // Zeroing at −2500 makes later readings relative: −2400 − (−2500) = 100.
    ASSERT_EQ(pi_usded2_zero(&r), 0);
    quadsim_set_counter(1, 1, -2400);
    ASSERT_EQ(pi_usded2_pos(&r, &v), 0);
    EXPECT_EQ(v, 100);

    // Option 1 resets the initialised card and initialises it in mode 4.
    ASSERT_EQ(pi_usded2_open(&r, 1), 0);
    EXPECT_EQ(quadsim_calls("ResetSEI"), 1);
    EXPECT_EQ(quadsim_mode(1), 4);
    ASSERT_EQ(pi_usded2_reset(&r), 0);
    EXPECT_EQ(quadsim_calls("ResetSEI"), 2);
}

TEST_F(Usded2, FailuresAndTheirLines)
{
    struct Case {
        // Arming with 1 makes the function's next call fail.
        const char *function; // armed to fail on its next call
        int rc;
        const char *text;
    };
    const Case cases[] = {
        {"InitializeSEI", ERR_POS_INSTR_COMM, "InitializeSEI() failed\n"},
        {"IsInitialized", ERR_POS_INSTR_COMM, "IsInitialized() returned NOT INITIALIZED\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        CapturedMessages msgs;
        quadsim_fail(c.function, 1);
        const int closes = quadsim_calls("CloseSEI");
        EXPECT_EQ(pi_usded2_open(&r, 0), c.rc);
        EXPECT_EQ(msgs.text(), c.text);
        // Whichever step of the open fails, the card is closed exactly once.
        EXPECT_EQ(quadsim_calls("CloseSEI"), closes + 1) << "a failed open closes the card";
    }
    ASSERT_EQ(pi_usded2_open(&r, 0), 0);
    CapturedMessages msgs;
    quadsim_fail("ED2GetPosition1", 1);
    double v = 7;
    EXPECT_EQ(pi_usded2_pos(&r, &v), ERR_POS_INSTR_COMM);
    // A failed reading leaves the output as it was.
    EXPECT_EQ(v, 7);
    quadsim_fail("ResetSEI", 1);
    EXPECT_EQ(pi_usded2_reset(&r), ERR_POS_INSTR_COMM);
    quadsim_fail("ED2SetOrigin", 1);
    EXPECT_EQ(pi_usded2_zero(&r), ERR_POS_INSTR_COMM);
    EXPECT_EQ(msgs.text(), "pi_usded2_pos() failed\npi_usded2_reset() failed\npi_usded2_zero() failed\n");

    // A card digit with no card behind it.
    char other[] = "card7";
    // Only card 1 is fitted after a reset, so card 7's open fails.
    r.posInstrDevice = other;
    EXPECT_EQ(pi_usded2_open(&r, 0), ERR_POS_INSTR_COMM);
}

TEST_F(Usded2, DeviceTextAndKind)
{
    CapturedMessages msgs;
    char noDigit[] = "ED2-";
    r.posInstrDevice = noDigit;
    // A device text with no final digit is refused before the library is called. Its message ends
    // in CR LF, unlike the others.
    EXPECT_EQ(pi_usded2_open(&r, 0), ERR_INVALID_PARAM);
    EXPECT_EQ(msgs.text(), "\"ED2-\" does not end with a digit\r\n");
    EXPECT_EQ(quadsim_calls("InitializeSEI"), 0);
    // "ED2" does end with one: card 2, which is not fitted here.
    char two[] = "ED2";
    r.posInstrDevice = two;
    msgs.clear();
    EXPECT_EQ(pi_usded2_open(&r, 0), ERR_POS_INSTR_COMM);
    EXPECT_EQ(msgs.text(), "InitializeSEI() failed\n");

    // Another kind: no position (an error, not 0 mm); reset and zero do nothing.
    r.posInstrType = PI_HEID;
    double v = 5;
    // For a record of another kind, the reading fails and leaves the output alone, while reset and
    // zero return 0 without calling the card.
    EXPECT_EQ(pi_usded2_pos(&r, &v), ERR_INVALID_PARAM);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(pi_usded2_reset(&r), 0);
    EXPECT_EQ(pi_usded2_zero(&r), 0);
    EXPECT_EQ(quadsim_calls("ResetSEI"), 0);
}

TEST_F(Usded2, LibraryMissingOrIncomplete)
{
    // A library that is missing and one lacking some functions fail to load in the same way.
    // Nothing stays loaded, so unloading reports that no library is loaded.
    for (const char *path : {"/nonexistent/libSEIDrv32.so", QX_SEIDRV_PARTIAL_LIBRARY}) {
        SCOPED_TRACE(path);
        use_library(path);
        EXPECT_EQ(pi_usded2_open(&r, 0), ERR_USDED2_UNABLE_TO_LOAD_LIB);
        EXPECT_EQ(pi_usded2_unload(), ERR_USDED2_LIB_NOT_LOADED);
    }
    EXPECT_EQ(quadsim_calls("InitializeSEI"), 0);
    // Through the dispatch: its own open-failure line and code.
    CapturedMessages msgs;
    // The dispatch wraps the load failure in its own code, ERR_CANT_ACCESS_USDED2, and prints a
    // line from each layer.
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), ERR_CANT_ACCESS_USDED2);
    EXPECT_EQ(msgs.text(),
              "pi_dmiCtrl::initUsded2 - Error calling pi_usded2_open: ERR_USDED2_UNABLE_TO_LOAD_LIB\n"
              "pi_dmiCtrl_initDmi: ERR_CANT_ACCESS_USDED2\n");
}

TEST_F(Usded2, DispatchZeroesOnTheFirstReading)
{
    // The dispatch zeroes at the first count, 40. A later count of 65 reads 65 − 40 = 25
    // millimetres.
    quadsim_set_counter(1, 1, 40);
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0);
    EXPECT_EQ(r.posZero, 40);
    quadsim_set_counter(1, 1, 65);
    double mm = 0;
    ASSERT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_MILLIMETER, &mm), 0);
    EXPECT_EQ(mm, 25);
}

TEST_F(Usded2, ControlCommandsReachTheCards)
{
    CapturedMessages msgs;
    ASSERT_EQ(pi_usded2_open(&r, 0), 0);
    struct Case {
        const char *text;
        int rc;
        double position;
    } cases[] = {
        {"counter 1 1 -2500", 0, -2500},
        {"# the second channel is not the position\ncounter 1 2 999\ncounter 1 1 0x10", 0, 16},
        {"fail ED2GetPosition1 2", 0, 16},
        {"", ERR_POS_INSTR_COMM, 0}, // the second read from the fault's arming
        {"cards 0x1", ERR_POS_INSTR_COMM, 0},
        {"cards 0x2", 0, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(quadsim_control(c.text), 0);
        double v = -1;
        ASSERT_EQ(pi_usded2_pos(&r, &v), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.position);
        }
    }
    // Each malformed or out-of-range line is rejected with 1. The reading after them is still 16,
    // so none of them changed the cards.
    const char *bad[] = {"cards 0x400",  "counter 10 1 5",  "counter 1 3 5",    "counter 1 1",
                         "fail Bogus 1", "fail ResetSEI 0", "counter 1 1 2^31", "reset"};
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(quadsim_control(line), 1);
    }
    double v = -1;
    ASSERT_EQ(pi_usded2_pos(&r, &v), 0);
    EXPECT_EQ(v, 16);
    EXPECT_EQ(pi_usded2_reset(&r), 0);
}

TEST_F(Usded2, ControlFileFromTheEnvironmentIsReadAtTheFirstCall)
{
    qx::test::TempDir dir;
    const std::string control = dir.file("control.txt");
    // The file fits only card 7, with count 42. Its unknown last line does not stop the earlier
    // lines from taking effect.
    qx::test::write_file(control, "cards 0x80   # one card, at digit 7\n"
                                  "counter 7 1 42\n"
                                  "bogus\n");
    ::setenv("QX_QUADSIM_CONTROL", control.c_str(), 1);
    quadsim_reset();
    CapturedMessages msgs;
    char seven[] = "card7";
    r.posInstrDevice = seven;
    ASSERT_EQ(pi_usded2_open(&r, 0), 0);
    double v = 0;
    ASSERT_EQ(pi_usded2_pos(&r, &v), 0);
    EXPECT_EQ(v, 42);
    // read once: a later counter stays
    quadsim_set_counter(7, 1, 5);
    ASSERT_EQ(pi_usded2_pos(&r, &v), 0);
    EXPECT_EQ(v, 5);
    // a reset forgets the file was read: card 7 is there again at the next open
    quadsim_reset();
    ASSERT_EQ(pi_usded2_open(&r, 0), 0);
    // a file that cannot be read leaves the cards as they are
    ::setenv("QX_QUADSIM_CONTROL", dir.file("missing.txt").c_str(), 1);
    // With an unreadable file the cards keep the reset's layout: card 7 fails, while the fixture's
    // card 1 opens.
    quadsim_reset();
    EXPECT_EQ(pi_usded2_open(&r, 0), ERR_POS_INSTR_COMM);
    r.posInstrDevice = device;
    EXPECT_EQ(pi_usded2_open(&r, 0), 0);
    ::unsetenv("QX_QUADSIM_CONTROL");
}

} // namespace
