// The motion configuration file reader: accepted and refused lines, the checks at the
// end of the body, the encoder table and the values that reach the description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "motion/config_keywords.h"
#include "motion/motion_internal.h"
#include "test_support.h"

using qx::test::CapturedMessages;

namespace {

// Feeds configuration text to the reader and checks the return code, the exact messages printed
// and the values kept. read_text captures every message printed during one read and then frees the
// configuration, so a test compares rc and messages and reads only plain fields from the copy of
// cfg left behind. error_line rebuilds the one error banner the reader prints; its line number
// counts from 1 at the first line of the whole text, header included. Text is free header until
// the first AXIS line, which starts the body; a blank line ends the read. The last tests cover the
// keyword table, opening files and loading into the runtime description.
struct Read {
    int rc;
    std::string messages;
    mc_config_t cfg;
};

// The capture starts before the read and is taken before mc_config_free runs, so r.messages holds
// only what the read printed. The free runs whatever rc is, so failing cases also release what the
// read allocated.
Read read_text(const std::string &text, const sys_info_t *cal = nullptr)
{
    Read r{};
    CapturedMessages messages;
    r.rc = qx::motion::read_config_text(text, &r.cfg, cal);
    r.messages = messages.text();
    mc_config_free(&r.cfg);
    return r;
}

std::string error_line(int rc, int line)
{
    return "-***- " + std::string(u_error_name(rc)) + " in Line " + std::to_string(line) +
           " of configuration file -***-\n";
}

const char *const kAxis0 = "header text\nAXIS 0\nGOT_AXIS 1\n";

TEST(MotionConfig, LineCases)
{
    struct Case {
        const char *body; // after kAxis0 (lines 1..3)
        int rc;
        int line; // of the error
        const char *extra = "";
    };
    const Case cases[] = {
        {"", 0, 0},
        {"  AXIS 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"axis 1\n", 0, 0},
        {"AXIS 0\n", ERR_CORRUPT_DATA_FILE, 4},
        {"AXIS 2\nAXIS 2\n", ERR_CORRUPT_DATA_FILE, 5},
        {"AXIS 8\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"STEPS_PER_REV 199\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"STEPS_PER_REV 200\nSTEPS_PER_REV 50000\n", 0, 0},
        {"STEPS_PER_REV 50001\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"PROG_RATE 0\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"PROG_RATE 20000\n", 0, 0},
        {"TRAVEL 0 5 -5\n", ERR_INVALID_PARAM, 4},
        {"TRAVEL 0 -5\n", ERR_CORRUPT_DATA_FILE, 4},
        {"MULT 70000\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"MULT -1\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"MULT x\n", ERR_CORRUPT_DATA_FILE, 4},
        {"MULT\n", ERR_CORRUPT_DATA_FILE, 4},
        {"HOME_LIMIT_POS nan\n", ERR_CORRUPT_DATA_FILE, 4},
        {"HOME_LIMIT_POS inf\n", ERR_CORRUPT_DATA_FILE, 4},
        {"HOME_LIMIT_POS 1e39\n", ERR_PARAM_OUT_OF_RANGE, 4},
        // Refused only when the float is infinite: these round to the largest float.
        {"HOME_LIMIT_POS 3.4028235e38\n", 0, 0},
        {"HOME_LIMIT_POS 3.40282347e+38\n", 0, 0},
        {"HOME_LIMIT_POS -3.40282356e38\n", 0, 0},
        {"HOME_LIMIT_POS 3.4028236e38\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"TRAVEL 0 -3.4028235e38 3.4028235e38\n", 0, 0},
        {"AVG_CURR 3.40282347e+38\n", 0, 0},
        {"PARK_DELAY 3.4028236e38\n", ERR_PARAM_OUT_OF_RANGE, 4},
        // "-1" where the low byte is kept or any non-zero value is 1.
        {"ENC_AXIS_NUM -1\nCAN_CLOSED_LOOP -1\nMOTOR_MODE -1\nZT8_DISABLE -1\nLCDMI y -1\n", 0, 0},
        {"PID_INT_MODE FAST -1\nMS_ENABLED -65535\n", 0, 0},
        {"ENC_AXIS_NUM -4294967296\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"MOTOR_MODE -65536\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"GOT_AXIS -1\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"VERSION -32769\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"BOGUS 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"REVS_PER_MM 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"LEFT_H anything\n# a comment\n#also\n", 0, 0},
        {"NAME q\n", ERR_INVALID_PARAM, 4},
        {"NAME r\nNAME x\n", 0, 0},
        {"PITCH_GEARRATIO 2 FURLONGS\n", ERR_INVALID_PARAM, 4},
        {"JOYSTICK UP\n", ERR_INVALID_PARAM, 4},
        {"ENC_STEPS 0.04 MICRONS\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"ENC_STEPS 0 RATIO\n", 0, 0},
        {"PID_PROP_GAIN MEDIUM 5\n", ERR_INVALID_PARAM, 4},
        {"PID_PROP_GAIN FAST -8388609\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"PID_N1 SLOW 2.5\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"CONFIG abcdefghijklmno 1 2\n", 0, 0},
        {"CONFIG abcdefghijklmnop 1 2\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"LCDMI Q 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"HJOYSTICK -1 7 0\nLJOYSTICK -2 7\n", 0, 0},
        {"HJOYSTICK -2 0 0\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"DIVISORS 1 2 3 4001\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"AF_SCALAR 0\n", ERR_PARAM_OUT_OF_RANGE, 4},
        {"ENC_DECODE 265\n", ERR_PARAM_OUT_OF_RANGE, 4}, // low byte 9
        {"ENC_DECODE 264\n", 0, 0},
        {"HOME_TYPE 1\nMULT 4\n", ERR_CORRUPT_DATA_FILE, 5},
        {"HOME_TYPE 1\nGOT_LIMITS 1\n", 0, 0},
        {"HOME_TYPE 4\nGOT_LIMITS 1\n\nignored after the end\n", ERR_CORRUPT_DATA_FILE, 6},
        {"HOME_TYPE 3\nGOT_DRIVER 1\n", ERR_CORRUPT_DATA_FILE, 5},
        {"NAME P\nHOME_TYPE 3\nGOT_LIMITS 1\n", ERR_CORRUPT_DATA_FILE, 6},
        {"NAME R\nGOT_ENCODER 1\n", ERR_CORRUPT_DATA_FILE, 5},
        {"ENC_AXIS_NUM 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"ENC_AXIS_NUM 1\nAXIS 1\nHOME_TYPE 2\nGOT_LIMITS 1\n", 0, 0},
        {"ENC_AXIS_NUM 1\nAXIS 1\nHOME_TYPE 5\n", ERR_CORRUPT_DATA_FILE, 6},
        {"COPY 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"AXIS_GROUP 9\n", ERR_PARAM_OUT_OF_RANGE, 4},
    };
    // The table has no case names, so SCOPED_TRACE labels each failure with its body; a case
    // expected to succeed must print nothing at all.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Read r = read_text(std::string(kAxis0) + c.body);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.messages, c.rc == 0 ? std::string() : error_line(c.rc, c.line));
    }
}

TEST(MotionConfig, HeaderEndings)
{
    Read blank = read_text("# comment\nfree text\n\nAXIS 0\nGOT_AXIS 1\n");
    EXPECT_EQ(blank.rc, 0);
    EXPECT_FALSE(blank.cfg.axis[0].defined);
    // Text that never reaches a body line ends with ERR_PREMATURE_EOF, reported at the last line
    // read.
    Read eof = read_text("only a header\n");
    EXPECT_EQ(eof.rc, ERR_PREMATURE_EOF);
    EXPECT_EQ(eof.messages, error_line(ERR_PREMATURE_EOF, 1));
    // a long header line is skipped whole; a long body line is refused
    Read long_header = read_text(std::string(600, 'h') + "\nAXIS 0\n");
    EXPECT_EQ(long_header.rc, 0);
    Read long_body = read_text("AXIS 0\nMULT 4" + std::string(600, ' ') + "\nAXIS 1\n");
    EXPECT_EQ(long_body.rc, ERR_CORRUPT_DATA_FILE);
    EXPECT_EQ(long_body.messages, error_line(ERR_CORRUPT_DATA_FILE, 2));
    // 511 characters before the line end, whether it is LF or CR LF.
    for (const char *end : {"\n", "\r\n"}) {
        SCOPED_TRACE(std::strlen(end));
        // "MULT 4" is 6 characters, so 505 spaces bring the line to exactly 511 and it is
        // accepted; one more space is refused. The CR of a CR LF ending does not count against the
        // 511.
        const std::string at_limit = "MULT 4" + std::string(511 - 6, ' ');
        EXPECT_EQ(read_text(std::string("AXIS 0") + end + at_limit + end).rc, 0);
        EXPECT_EQ(read_text(std::string("AXIS 0") + end + at_limit + " " + end).rc, ERR_CORRUPT_DATA_FILE);
    }
}

// Byte fields keep only the low byte, so -1 gives 255 and -2 gives 254; flag fields read any
// non-zero value as 1. The largest finite float is kept unchanged.
TEST(MotionConfig, MinusOneWhereTheLowByteIsKeptOrAFlagIsRead)
{
    Read r = read_text(std::string(kAxis0) + "ENC_AXIS_NUM -1\nCAN_CLOSED_LOOP -2\nLCDMI X -1\n"
                                             "ZT8_DISABLE -1\nHOME_LIMIT_POS 3.40282347e+38\n");
    ASSERT_EQ(r.rc, 0) << r.messages;
    EXPECT_EQ(r.cfg.axis[0].enc_axis_num, 255) << "no encoder axis";
    EXPECT_EQ(r.cfg.axis[0].can_closed_loop, 254);
    EXPECT_EQ(r.cfg.lcdmi_x, 1);
    EXPECT_EQ(r.cfg.zt8_disable, 1);
    EXPECT_EQ(r.cfg.axis[0].home_limit_pos, 3.40282347e+38f);
}

// The first CONFIG line comes before any AXIS line, so it is header text; only the CONFIG inside
// the body sets the name and the version numbers.
TEST(MotionConfig, KeptValuesAndDefaults)
{
    const std::string text = "CONFIG ignored 9 9\n" // header lines are skipped
                             "AXIS 0\n"
                             "CONFIG tstage 3 7\n"
                             "NAME x\n"
                             "GOT_AXIS 1\n"
                             "STEPS_PER_REV 400\n"
                             "PITCH_GEARRATIO 2 REVS_PER_MM\n"
                             "TRAVEL 0.5 -1 2\n"
                             "PROG_ACCEL 40000\n"
                             "PROG_RATE 1000\n"
                             "MICROSTEP 8\n"
                             "MOTOR_NUM 3\n"
                             "CAN_CLOSED_LOOP 257\n"
                             "AXIS_GROUP 4\n"
                             "AXIS 2\n"
                             "COPY 0\n"
                             "NAME Z\n"
                             "AXIS_GROUP 4\n"
                             "ZT8_DISABLE 9\n"
                             "LCDMI y 1\n"
                             "SCLK_TYPE 7\n"
                             "\n"
                             "AXIS 3\n";
    Read r = read_text(text);
    ASSERT_EQ(r.rc, 0) << r.messages;
    const mc_config_axis_t &x = r.cfg.axis[0];
    EXPECT_EQ(x.label, 'X');
    EXPECT_EQ(x.active, 1);
    EXPECT_EQ(x.steps, 400);
    // 2 revolutions per millimetre is kept as 2 × 25.4 = 50.8.
    EXPECT_FLOAT_EQ(x.pitch, 50.8f);
    EXPECT_FLOAT_EQ(x.zero, 0.5f);
    EXPECT_FLOAT_EQ(x.min, -1.0f);
    EXPECT_FLOAT_EQ(x.max, 2.0f);
    EXPECT_EQ(x.prog_accel, 0);
    EXPECT_EQ(x.prog_rate, 1000);
    EXPECT_EQ(x.microsteps, 8);
    EXPECT_EQ(x.motor_num, 3);
    // 257 keeps its low byte, 257 − 256 = 1.
    EXPECT_EQ(x.can_closed_loop, 1);
    EXPECT_EQ(x.group, 1);
    const mc_config_axis_t &z = r.cfg.axis[2];
    // COPY 0 brings in axis 0's steps, pitch and group, and the later NAME Z still sets the label.
    EXPECT_EQ(z.label, 'Z');
    EXPECT_EQ(z.steps, 400);
    EXPECT_FLOAT_EQ(z.pitch, 50.8f); // copied in millimetres, converted once
    EXPECT_EQ(z.group, 1);
    EXPECT_STREQ(r.cfg.config_name, "tstage");
    EXPECT_EQ(r.cfg.config_major, 3);
    EXPECT_EQ(r.cfg.config_minor, 7);
    // ZT8_DISABLE 9 is a flag, so any non-zero value reads as 1.
    EXPECT_EQ(r.cfg.zt8_disable, 1);
    EXPECT_EQ(r.cfg.lcdmi_y, 1);
    EXPECT_EQ(r.cfg.lcdmi_x, 0);
    EXPECT_EQ(r.cfg.sclk_type, 7);
    // after the blank line nothing is read; untouched axes keep their defaults
    const mc_config_axis_t &a3 = r.cfg.axis[3];
    EXPECT_FALSE(a3.defined);
    // Defaults differ by slot: axis 3 starts with label 'P', while axis 6 starts with no label at
    // all.
    EXPECT_EQ(a3.label, 'P');
    EXPECT_EQ(a3.mult, 16);
    EXPECT_EQ(a3.prog_accel, 50);
    EXPECT_EQ(a3.prog_rate, 8000);
    EXPECT_EQ(a3.home_limit_pos, MC_NO_VALUE);
    EXPECT_EQ(r.cfg.axis[6].label, 0);
}

// The calibration supplies servo values and compensation file names per slot, and a configured
// axis takes them from the slot its label names, here slot 5 for X and slot 6 for Y.
TEST(MotionConfig, ServoValuesAndCompensationNamesComeFromTheCalibration)
{
    sys_info_t cal;
    // Zeroing the whole calibration leaves every pidVals and axisComp entry null except the ones
    // set below.
    std::memset(&cal, 0, sizeof cal);
    sb_pid_vals_t x_servo{};
    x_servo.fast.propGain = 1234;
    cal.pidVals[5] = &x_servo; // X
    char comp_x[] = "xcomp.txt";
    char comp_y[] = "ycomp.txt";
    cal.axisComp[5] = comp_x;
    cal.axisComp[6] = comp_y;
    const std::string text = "AXIS 0\nNAME r\n"
                             "AXIS 1\nNAME Y\nAXIS_COMP own.txt\nPID_DER_GAIN SLOW 9\n";
    mc_config_t cfg;
    ASSERT_EQ(qx::motion::read_config_text(text, &cfg, &cal), 0);
    EXPECT_EQ(cfg.axis[0].servo.fast.propGain, 1234); // r takes X's values
    EXPECT_STREQ(cfg.axis[0].comp_file, "xcomp.txt");
    EXPECT_STREQ(cfg.axis[1].comp_file, "own.txt");
    // Any PID keyword gives the axis its own servo values, and a file named by AXIS_COMP replaces
    // the calibration's name.
    EXPECT_TRUE(cfg.axis[1].own_servo);
    EXPECT_EQ(cfg.axis[1].servo.slow.derGain, 9);
    // pidVals[6] is still null from the memset, so this fast gain is the reader's own default, not
    // a calibration value.
    EXPECT_EQ(cfg.axis[1].servo.fast.propGain, 700);
    mc_config_free(&cfg);
}

TEST(MotionConfig, EncoderTable)
{
    struct Case {
        const char *line;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {"ENC_TABLE PARALLEL_POS X ADDR 0x1234", ERR_CORRUPT_DATA_FILE,
         "Missing required information for PARALLEL_POS: SIZE\n"},
        {"ENC_TABLE FILTERED_PARALLEL_POS Y", ERR_CORRUPT_DATA_FILE,
         "Missing required information for FILTERED_PARALLEL_POS: ADDR, SIZE, FILTER\n"},
        {"ENC_TABLE PARALLEL_POS ADDR 1 SIZE 2", ERR_CORRUPT_DATA_FILE,
         "Expected an X or Y after PARALLEL_POS.\n"},
        {"ENC_TABLE PARALLEL_POS X ADDR 0x10000 SIZE 2", ERR_CORRUPT_DATA_FILE,
         "Expected an Unsigned 16-Bit integer value for ADDR\n"},
        {"ENC_TABLE PARALLEL_POS X ADDR 010 SIZE 25", ERR_PARAM_OUT_OF_RANGE, "Invalid size value.\n"},
        {"ENC_TABLE TIME_BASED ADDR 5 SCALE", ERR_CORRUPT_DATA_FILE, "Expected a value for SCALE.\n"},
        {"ENC_TABLE WOBBLE", ERR_INVALID_PARAM, "Invalid encoder type: WOBBLE\n"},
        {"ENC_TABLE exponential ADDR 1 MAX_CHANGE 2 FILTER 3 BIAS 4 # comment SIZE 99", 0, ""},
        {"ENC_TABLE INTEGRATED_ANALOG BIAS -5", 0, ""},
        {"ENC_TABLE PARALLEL_BIT", 0, ""}, // first entry: encoder 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Read r = read_text(std::string("AXIS 0\n") + c.line + "\n");
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.messages, c.rc == 0 ? std::string() : c.message + error_line(c.rc, 2));
    }
    Read even = read_text("AXIS 0\nENC_TABLE 1/T\nENC_TABLE PARALLEL_BIT\n");
    EXPECT_EQ(even.messages,
              "PARALLEL_BIT must be on an ODD encoder.\n" + error_line(ERR_CORRUPT_DATA_FILE, 3));
    std::string sixteen = "AXIS 0\n";
    for (int i = 0; i < 16; ++i)
        sixteen += "ENC_TABLE INCREMENTAL\n";
    Read full = read_text(sixteen);
    EXPECT_EQ(full.rc, 0);
    EXPECT_EQ(full.cfg.enc_table_entries, 16);
    Read over = read_text(sixteen + "ENC_TABLE INCREMENTAL\n");
    EXPECT_EQ(over.messages, "Too many encoder table entries.\n" + error_line(ERR_CORRUPT_DATA_FILE, 18));
}

// mc_config_keyword upper-cases its argument in place, as w1 shows, so every word is a writable
// array. An empty word and "\n" give 0. "#x" gives 6, whose name is "#", so a leading '#' finds
// the comment keyword. "revs_per_mm" gives 1, and index 1 has no name. The count of keywords is
// pinned at 146.
TEST(MotionConfig, KeywordLookup)
{
    char w1[] = "axis", w2[] = "", w3[] = "#x", w4[] = "revs_per_mm", w5[] = "1/t", w6[] = "\n";
    const int axis = mc_config_keyword(w1);
    EXPECT_STREQ(w1, "AXIS");
    EXPECT_STREQ(mc_config_keyword_name(axis), "AXIS");
    EXPECT_EQ(mc_config_keyword(w2), 0);
    EXPECT_EQ(mc_config_keyword(w3), 6);
    EXPECT_EQ(mc_config_keyword(w4), 1);
    EXPECT_STREQ(mc_config_keyword_name(mc_config_keyword(w5)), "1/T");
    EXPECT_EQ(mc_config_keyword(w6), 0);
    EXPECT_EQ(mc_config_keyword_name(1), nullptr);
    EXPECT_STREQ(mc_config_keyword_name(6), "#");
    EXPECT_EQ(qx::motion::cfg::keyword_count(), 146);
}

TEST(MotionConfig, FilesAndLoading)
{
    qx::test::TempDir dir;
    CapturedMessages messages;
    mc_config_t cfg;
    const std::string missing = dir.file("none.cfg");
    // A file that cannot be opened returns ERR_CANT_OPEN_FILE and prints a banner naming the path,
    // with no line number.
    EXPECT_EQ(qx::motion::read_config_file(missing.c_str(), &cfg, nullptr), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(messages.text(), "-***- ERROR: Can't open file " + missing + " -***-\n");

    const std::string path = dir.file("stage.cfg");
    qx::test::write_file(path,
                         "AXIS 1\nCONFIG st 1 0\nNAME Y\nGOT_AXIS 1\nSTEPS_PER_REV 400\nAXIS 2\nMULT 1\n");
    mc_info_t mci;
    std::memset(&mci, 0xAB, sizeof mci); // whatever was there is overwritten
    // Only the two stack pointers get real values; every other field keeps the 0xAB pattern until
    // load_config writes it.
    mci.joystick_stack = nullptr;
    mci.pos_report_stack = nullptr;
    // A refused file comes back from load_config as ERR_MC_CONFIG, not as the reader's own error
    // code.
    EXPECT_EQ(qx::motion::load_config(&mci, path.c_str(), nullptr), ERR_MC_CONFIG);
    qx::test::write_file(path, "AXIS 1\nCONFIG st 1 0\nNAME Y\nGOT_AXIS 1\nSTEPS_PER_REV 400\n");
    std::memset(&mci, 0, sizeof mci);
    // After a successful load, the axis that was read gets joy_on and home_ok set to 1, and axis
    // 0, which the file never opened, stays inactive.
    ASSERT_EQ(qx::motion::load_config(&mci, path.c_str(), nullptr), 0);
    EXPECT_STREQ(mci.config_name, "st");
    EXPECT_EQ(mci.axis[1].label, 'Y');
    EXPECT_EQ(mci.axis[1].steps, 400);
    EXPECT_EQ(mci.axis[1].joy_on, 1);
    EXPECT_EQ(mci.axis[1].home_ok, 1);
    EXPECT_EQ(mci.axis[0].active, 0);
}

} // namespace
