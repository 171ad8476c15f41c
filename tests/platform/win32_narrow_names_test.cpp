// Narrow text is in the ANSI code page, for every reader and writer alike: under a
// folder whose name is outside ASCII (a user profile, say), what a writer wrote is
// what the readers find, and a log is appended to and trimmed in one file.
#include <gtest/gtest.h>
// after GoogleTest, which defines NOMINMAX for itself
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/ramps.h"
#include "test_support.h"

namespace {

std::string in_code_page(const std::wstring &w, UINT page)
{
    char buf[1024];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(page, 0, w.c_str(), -1, buf, sizeof buf, nullptr,
                                      page == CP_UTF8 ? nullptr : &lost);
    return n > 0 && !lost ? std::string(buf) : std::string();
}

std::wstring wide_of(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// What the file under the wide name holds ("" when there is none).
std::string read_wide(const std::wstring &path)
{
    std::FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return "";
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

std::set<std::wstring> names_in(const std::wstring &dir)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        if (std::wcscmp(d.cFileName, L".") != 0 && std::wcscmp(d.cFileName, L"..") != 0)
            names.insert(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    return names;
}

TEST(Win32NarrowNames, WhatTheWritersWriteUnderANonAsciiFolderTheReadersFind)
{
    const std::wstring folder = L"Me\u00dfwerte-\u00e9t\u00e9";
    const std::string narrow_folder = in_code_page(folder, CP_ACP);
    if (narrow_folder.empty())
        GTEST_SKIP() << "the ANSI code page (" << GetACP() << ") has no \u00df or \u00e9";
    // The bytes differ from UTF-8's: a layer that read them as UTF-8 would miss.
    ASSERT_NE(narrow_folder, in_code_page(folder, CP_UTF8));
    qx::test::TempDir tmp;
    const std::string base = tmp.path().string();
    const std::wstring wdir = wide_of(base) + L"\\" + folder;
    ASSERT_TRUE(CreateDirectoryW(wdir.c_str(), nullptr));
    const std::string dir = base + "\\" + narrow_folder + "\\";
    qx::test::CapturedMessages messages;

    // A calibration, written and read back.
    ASSERT_EQ(sb_readCal(2, QX_CAL_EXAMPLES "/tvr.cal"), 0) << messages.text();
    const std::string cal = dir + "LAB7.1";
    ASSERT_EQ(sb_writeCal(2, cal.c_str()), 0) << messages.text();
    EXPECT_EQ(read_wide(wdir + L"\\LAB7.1").rfind("# Kelm System Calibration File", 0), 0u);
    ASSERT_EQ(sb_readCal(3, cal.c_str()), 0) << messages.text();
    EXPECT_EQ(sysInfo[3].instrBdType, sysInfo[2].instrBdType);

    // A ramp.
    rr_ramp_hdr_t h{};
    h.nPoints = 3;
    h.cameraRate = 25;
    const uint16_t points[] = {1, 2000, 65535};
    const std::string ramp = dir + "d10s81c25.b12345";
    ASSERT_EQ(rr_write_ramp_file(ramp.c_str(), &h, points), 0);
    rr_ramp_hdr_t back{};
    uint16_t *data = nullptr;
    ASSERT_EQ(rr_read_ramp_file(ramp.c_str(), &back, &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(back.nPoints, 3);
    EXPECT_EQ(std::vector<uint16_t>(data, data + 3), std::vector<uint16_t>(points, points + 3));
    u_free_hook(data);

    // A ramp configuration.
    rr_ramp_cfg_t entry{};
    std::snprintf(entry.FileName, sizeof entry.FileName, "%s", "d10s81c25.b12345");
    entry.ScanLen = 10;
    entry.CameraRate = 25;
    entry.FringesPerFrame = 0.25f;
    entry.RampSlope = 81;
    entry.ScanCal = 1;
    const std::string cfg = dir + "rampcfg.txt";
    ASSERT_EQ(rr_write_ramp_cfg(cfg.c_str(), &entry, 1), 0);
    rr_ramp_cfg_t *entries = nullptr;
    int count = 0;
    ASSERT_EQ(rr_read_ramp_cfg(cfg.c_str(), &entries, &count), 0) << messages.text();
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(entries[0].FileName, "d10s81c25.b12345");
    u_free_hook(entries);

    // A log, appended to and then trimmed: one file throughout.
    const std::string log = dir + "qx.log";
    for (const char *line : {"aaa\n", "bbb\n", "ccc\n"})
        ASSERT_EQ(u_log_to_file(log.c_str(), line, 8, 4), 0);
    EXPECT_EQ(read_wide(wdir + L"\\qx.log"), "bbb\nccc\n");

    EXPECT_EQ(names_in(wdir),
              (std::set<std::wstring>{L"LAB7.1", L"d10s81c25.b12345", L"rampcfg.txt", L"qx.log"}));
}

} // namespace
