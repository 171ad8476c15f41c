/*
 * Tests the readers of two auxiliary text files: a materials list with a fixed heading,
 * field-by-field checks and a help text, and a two-column position and magnification table whose
 * reader reports into a caller's buffer. Each case writes its text into a temporary directory,
 * reads it, and compares the return code and the captured message text. The Materials and Zoom
 * holders free whatever array the reader returned through u_free_hook when a case ends. The load
 * tests set file names on a fresh record or zoom config and check what is loaded, kept or cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cal_test_util.h"

using namespace qx::cal;
using namespace qx::cal::test;

namespace {

// Every well-formed materials text below starts with this heading line; FatalErrors changes its
// format number or drops it to show the heading is checked before any material line.
const std::string heading = "## Kaltrane FTP Materials File - Format 1\n";

// Results of one materials read: the return code, the messages after the intro line, and the list
// the reader allocated, which FatalErrors expects to stay null when the read fails.
struct Materials {
    int rc;
    std::string messages;
    ftp_material_t *list = nullptr;
    int count = 0;
    // Runs on every exit from a test, including an early return from a failed ASSERT, so the
    // allocated list is released once; a null list is skipped.
    ~Materials()
    {
        if (list != nullptr)
            u_free_hook(list);
    }
};

// Writes the text to a new temporary file, reads it with messages captured, checks the output
// starts with the line naming that path, and keeps only what follows so cases can compare messages
// without the temporary path.
void read_materials(const std::string &text, Materials &m)
{
    qx::test::TempDir dir;
    std::string path = dir.file("m.txt");
    qx::test::write_file(path, text);
    qx::test::CapturedMessages out;
    m.rc = ftp_read_materials(path.c_str(), &m.list, &m.count);
    std::string all = out.text();
    std::string intro = "Reading FTP materials file \"" + path + "\"\n";
    EXPECT_EQ(all.substr(0, intro.size()), intro);
    m.messages = all.substr(intro.size());
}

// Reads the shipped sample directly rather than through read_materials, so the intro line is not
// checked. A comment-only line becomes an entry with index -1 and its comment text, while material
// entries get a running index from 0, so a count of 4 includes the comment entry and Glass BK7 at
// position 3 has index 2.
TEST(FtpMaterials, SampleFileReads)
{
    Materials m;
    qx::test::CapturedMessages out;
    std::string path = examples("ftp_materials.txt");
    m.rc = ftp_read_materials(path.c_str(), &m.list, &m.count);
    ASSERT_EQ(m.rc, 0) << out.text();
    ASSERT_EQ(m.count, 4);
    EXPECT_EQ(m.list[0].index, -1);
    EXPECT_STREQ(m.list[0].comment, "# Metals");
    EXPECT_STREQ(m.list[1].name, "Aluminum");
    EXPECT_EQ(m.list[1].index, 0);
    EXPECT_DOUBLE_EQ(m.list[1].pcor, 0.035766);
    EXPECT_STREQ(m.list[1].comment, "# 606");
    // The first Disper value of entries 2 and 3 comes back as infinity, which isinf accepts
    // whatever its sign.
    EXPECT_TRUE(std::isinf(m.list[2].disper[0]));
    EXPECT_STREQ(m.list[3].name, "Glass BK7");
    EXPECT_EQ(m.list[3].index, 2);
    EXPECT_TRUE(std::isinf(m.list[3].disper[0]));
    EXPECT_EQ(m.list[4].name[0], '\0'); // zero-filled beyond the last entry
}

TEST(FtpMaterials, LineErrors)
{
    const std::string good = "\"Gold\" 0.2 3.3 0 0 0 0 0\n";
    struct Case {
        std::string line;
        std::string messages;
    } cases[] = {
        {"\"ThisNameIsTwentyOneCh\" 1 1 1 1 1 1 1",
         "\tInvalid Name value \"\"ThisNameIsTwentyOneCh\"\" (field 1)\n\tError in line 2:\n"
         "  \"ThisNameIsTwentyOneCh\" 1 1 1 1 1 1 1\n\tThe Name must be quoted text up to 20 characters "
         "long\n"},
        {"'Mixed\" 1 1 1 1 1 1 1",
         "\tInvalid Name value \"'Mixed\"\" (field 1)\n\tError in line 2:\n"
         "  'Mixed\" 1 1 1 1 1 1 1\n\tThe Name must be quoted text up to 20 characters long\n"},
        {"\"A\" 1 1 1 1 1", "\tMissing Disper[2] value (field 7)\n\tError in line 2:\n  \"A\" 1 1 1 1 1\n"},
        {"\"A\" 1 101 1 1 1 1 1",
         "\tInvalid K value \"101\" (field 3)\n\tError in line 2:\n  \"A\" 1 101 1 1 1 1 1\n"
         "\t\tThe K value must be a number\n\tgreater than or equal to 0 and\n\tless than or equal to 100\n"},
        {"\"A\" 1 1 x 1 1 1 1",
         "\tInvalid PCOR value \"x\" (field 4)\n\tError in line 2:\n  \"A\" 1 1 x 1 1 1 1\n"
         "\t\tThe PCOR value must be a number\n\tgreater than or equal to -6.28319 and\n\tless than or equal "
         "to "
         "6.28319\n"},
        {"\"A\" 1 1 1 1 1 1 1 extra", "\tUnexpected token \"extra\" (field 9)\n\tError in line 2:\n"
                                      "  \"A\" 1 1 1 1 1 1 1 extra\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Materials m;
        read_materials(heading + c.line + "\n" + good, m);
        // A bad line is not fatal when another line is accepted: the list holds only the good
        // line.
        EXPECT_EQ(m.rc, 0);
        EXPECT_EQ(m.messages,
                  "Error(s) reading FTP materials file:\n" + c.messages + "Accepted 1 of 2 material specs\n");
        EXPECT_EQ(m.count, 1);
    }
}

TEST(FtpMaterials, FatalErrors)
{
    struct Case {
        std::string text;
        std::string messages;
    } cases[] = {
        {"\"A\" 1 1 1 1 1 1 1\n" + heading, "\tMissing heading\n"},
        {"# Kaltrane FTP Materials File - Format 2\n",
         "\tFile format 2 is not supported\n\tError in line 1:\n"
         "  # Kaltrane FTP Materials File - Format 2\n"},
        {"# Kaltrane FTP Materials File - Format\n",
         "\tHeading is missing a file format specification\n"
         "\tError in line 1:\n  # Kaltrane FTP Materials File - Format\n"},
        {heading + std::string(201, 'x') + "\n", "\tLine longer than 200 characters\n\tError in line 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Materials m;
        read_materials(c.text, m);
        EXPECT_EQ(m.rc, ERR_FTP_CORRUPT_MATLS_FILE);
        EXPECT_EQ(m.messages, "Error(s) reading FTP materials file:\n" + c.messages);
        EXPECT_EQ(m.list, nullptr);
    }
    // eleven bad lines stop the read
    std::string text = heading;
    for (int i = 0; i < 12; ++i)
        text += "\"A\" 1\n";
    Materials m;
    read_materials(text, m);
    EXPECT_EQ(m.rc, ERR_FTP_CORRUPT_MATLS_FILE);
    EXPECT_NE(m.messages.find("Error in line 12:"), std::string::npos);
    EXPECT_EQ(m.messages.find("Error in line 13:"), std::string::npos);
    EXPECT_EQ(m.messages.substr(m.messages.size() - 43), "Too many errors reading FTP materials file\n");
}

// A file holding only the heading and a comment accepts no material, which is fatal, and the
// reader then prints its format help: the required heading, the field descriptions and a sample
// line. The 103 characters compared run from the first message line through the end of the heading
// line.
TEST(FtpMaterials, NoMaterialPrintsTheHelp)
{
    Materials m;
    read_materials(heading + "# only a comment\n", m);
    EXPECT_EQ(m.rc, ERR_FTP_CORRUPT_MATLS_FILE);
    EXPECT_EQ(m.messages.substr(0, 103), "No acceptable material specs found\nFile heading (required):\n\n"
                                         "## Kaltrane FTP Materials File - Format 1\n");
    EXPECT_NE(m.messages.find("## N         = N [0,100]\n"), std::string::npos);
    EXPECT_NE(m.messages.find("(up to 100 chars)\n##\n## Name"), std::string::npos);
    EXPECT_NE(m.messages.find("Sample line:\n\n\"Aluminum\""), std::string::npos);
}

// ftp_load_materials fails first on a null record, then on a record without FTP info, and only
// after the sample calibration is read does it get to the materials file. The sample file then
// loads 4 entries, sets magIndex[2] to 2 and leaves magRunFlag at -1.
TEST(FtpMaterials, LoadResolvesAndChecksMagnifications)
{
    FreshRecord r;
    qx::test::CapturedMessages out;
    EXPECT_EQ(ftp_load_materials(nullptr), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(ftp_load_materials(&*r), ERR_FTP_NO_FTP_INFO);
    std::string cal = qx::test::read_file(examples("ftp_system.cal"));
    ASSERT_EQ(read_cal_text(*r, cal), 0);
    std::string path = examples("ftp_materials.txt");
    ASSERT_TRUE(set_text(&r->ftpInfo->materialsFile, path));
    EXPECT_EQ(ftp_load_materials(&*r), 0) << out.text();
    EXPECT_EQ(r->ftpInfo->numMaterials, 4);
    EXPECT_EQ(r->ftpInfo->magIndex[2], 2);
    EXPECT_EQ(r->ftpInfo->magRunFlag, -1);

    // After a successful load, a nominal magnification of 2.5 in slot 1 makes ftp_check_mags fail
    // and print the refused value.
    r->nomMag[1] = 2.5;
    out.clear();
    EXPECT_EQ(ftp_check_mags(&*r, r->ftpInfo), ERR_FTP_INVALID_MAGNIFICATION);
    EXPECT_EQ(out.text(), "Magnification 2.5 is not allowed on an FTP system\n");

    out.clear();
    ASSERT_TRUE(set_text(&r->ftpInfo->materialsFile, "no_such_materials_file.txt"));
    EXPECT_EQ(ftp_load_materials(&*r), ERR_FTP_CANT_READ_MATLS_FILE);
    EXPECT_NE(out.text().find("Cannot access FTP materials file \"no_such_materials_file.txt\"\n"),
              std::string::npos)
        << out.text();
    // With the name freed, the load reports the null name as an invalid parameter rather than as a
    // file it cannot read.
    free_text(&r->ftpInfo->materialsFile);
    out.clear();
    EXPECT_EQ(ftp_load_materials(&*r), ERR_INVALID_PARAM);
    EXPECT_EQ(out.text(), "FTP materials file name is NULL\n");
}

// Same ownership pattern as Materials, for the pair array tvr_enc_zoom_read_cal returns.
struct Zoom {
    int rc;
    std::string message;
    sb_enc_zoom_pair_t *pairs = nullptr;
    int count = 0;
    ~Zoom()
    {
        if (pairs != nullptr)
            u_free_hook(pairs);
    }
};

// Every case rewrites the same file and reads it again. On failure the message buffer holds a
// prefix naming the file followed by the case's detail, and the count is 0. On success the buffer
// is empty and the count is returned. A comma, a space, or a comma followed by a space may
// separate the numbers, as may a tab, but a space before a comma fails. CR LF is accepted, and
// text after the two numbers is ignored.
TEST(EncZoomFile, Reads)
{
    qx::test::TempDir dir;
    std::string path = dir.file("ZoomCal.txt");
    std::string prefix = " Error reading TVR encoded zoom magnification calibration file \"" + path + "\" \n";
    std::string many = "heading\n";
    // Writes 101 pairs, positions 0 to 100 with magnifications rising from 0.5 to 5.5, so the only
    // rule broken is the 100-pair maximum.
    for (int i = 0; i <= 100; ++i)
        many += std::to_string(i) + " " + std::to_string(0.5 + i * 0.05) + "\n";
    struct Case {
        std::string text;
        int rc;
        std::string message;
        int count;
    } cases[] = {
        {"pos mag\n0 1.0\n1000,2.5\n1500, 3\n", 0, "", 3},
        {"pos mag\r\n0 1.0 trailing\r\n10\t2\r\n", 0, "", 2},
        {"h\n0 1\n5 1\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnification values are not in strictly increasing order. \n Error in line 3: \n  5 1 \n", 0},
        {"h\n5 1\n5 2\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Position values are not in strictly increasing order. \n Error in line 3: \n  5 2 \n", 0},
        {"h\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Too few position and magnification value pairs (minimum is 2) \n", 0},
        {"h\n0 1\n1 ,2\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Expected two numbers (position and magnification) separated by a comma and/or space. \n"
         " Error in line 3: \n  1 ,2 \n",
         0},
        {"h\n1e39 1\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnitude of number is unreasonable. \n Error in line 2: \n  1e39 1 \n", 0},
        {"h\n-1 1\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Position value is out of range [0,3.40282e+38] \n Error in line 2: \n  -1 1 \n", 0},
        {"h\n1 6.5\n", ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnification value is out of range [0.5,6] \n Error in line 2: \n  1 6.5 \n", 0},
        {many, ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE,
         " Too many position and magnification value pairs (maximum is 100). \n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        qx::test::write_file(path, c.text);
        Zoom z;
        char message[SB_ENC_ZOOM_MSG_SIZE];
        z.rc = tvr_enc_zoom_read_cal(path.c_str(), &z.pairs, &z.count, message);
        EXPECT_EQ(z.rc, c.rc);
        EXPECT_EQ(message, c.rc == 0 ? std::string() : prefix + c.message);
        EXPECT_EQ(z.count, c.count);
    }
    // A file that does not exist fails with its own code and a message that starts with "Cannot
    // open" instead of the read-error prefix.
    Zoom z;
    char message[SB_ENC_ZOOM_MSG_SIZE];
    std::string missing = dir.file("none.txt");
    EXPECT_EQ(tvr_enc_zoom_read_cal(missing.c_str(), &z.pairs, &z.count, message),
              ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE);
    EXPECT_EQ(std::string(message),
              " Cannot open TVR encoded zoom magnification calibration file \"" + missing + "\" \n");
}

// tvr_enc_zoom_load_cal reads calFile and announces the load. A second call on the unchanged file
// prints nothing, and rewriting the file makes the next call load the new pairs. A reload that
// fails leaves no pairs and clears loadedFile. A missing file fails with the open error.
TEST(EncZoomFile, LoadsOnlyWhenChanged)
{
    qx::test::TempDir dir;
    std::string path = dir.file("zoom.txt");
    qx::test::write_file(path, "heading\n0 1.0\n1000,2.5\n");
    // Value-initialised so the pair pointer, the count and loadedFile start null or zero before
    // the first load.
    sb_enc_zoom_config_t z{};
    ASSERT_TRUE(set_text(&z.calFile, path));
    qx::test::CapturedMessages out;
    char message[SB_ENC_ZOOM_MSG_SIZE];
    ASSERT_EQ(tvr_enc_zoom_load_cal(&z, message), 0) << message;
    EXPECT_EQ(out.text(), "TVR encoded zoom calibration data loaded from file " + path + "\n");
    ASSERT_EQ(z.numPairs, 2);
    EXPECT_EQ(z.pairs[1].position, 1000.0);
    EXPECT_EQ(z.pairs[1].mag, 2.5f);
    out.clear();
    EXPECT_EQ(tvr_enc_zoom_load_cal(&z, message), 0);
    EXPECT_EQ(out.text(), ""); // untouched: not read again

    qx::test::write_file(path, "heading\n0 1.0\n1000,2.5\n2000 3\n");
    EXPECT_EQ(tvr_enc_zoom_load_cal(&z, message), 0);
    EXPECT_EQ(z.numPairs, 3);

    qx::test::write_file(path, "heading\n0 1.0\n");
    EXPECT_EQ(tvr_enc_zoom_load_cal(&z, message), ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE);
    EXPECT_EQ(z.numPairs, 0);
    EXPECT_EQ(z.pairs, nullptr);
    EXPECT_EQ(z.loadedFile, nullptr);

    free_text(&z.calFile);
    ASSERT_TRUE(set_text(&z.calFile, dir.file("gone.txt")));
    EXPECT_EQ(tvr_enc_zoom_load_cal(&z, message), ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE);
    // free_enc_zoom takes the address of a heap pointer, so the stack config is copied into a
    // block from u_calloc_hook before it is freed.
    sb_enc_zoom_config_t *owned = static_cast<sb_enc_zoom_config_t *>(u_calloc_hook(1, sizeof z));
    *owned = z;
    free_enc_zoom(&owned);
}

} // namespace
