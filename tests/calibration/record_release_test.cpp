// sb_releaseCal: one call releases every block a record holds, whichever layer put
// it there, and leaves the record as the library starts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/motion.h"
#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

// Memory hooks that know which of their blocks are still held.
struct TrackedHooks {
    // Guards live, because the library may call the hooks from more than one thread.
    static std::mutex lock;
    // Holds the blocks handed out through the hooks and not yet freed, and held() reports how many
    // there are. It is static because the hooks are plain function pointers with no context of
    // their own.
    static std::set<void *> live;
    static void *tracked_malloc(size_t n)
    {
        void *p = std::malloc(n);
        std::lock_guard l(lock);
        live.insert(p);
        return p;
    }
    static void *tracked_calloc(size_t c, size_t n)
    {
        void *p = std::calloc(c, n);
        std::lock_guard l(lock);
        live.insert(p);
        return p;
    }
    // A moved block keeps exactly one entry: the old address is dropped and the returned one is
    // recorded.
    static void *tracked_realloc(void *old, size_t n)
    {
        void *p = std::realloc(old, n);
        std::lock_guard l(lock);
        live.erase(old);
        live.insert(p);
        return p;
    }
    static void tracked_free(void *p)
    {
        {
            // The entry is erased before the free. Freeing first would let another thread's malloc
            // reuse the address and record it, and this erase would then wipe that new entry.
            std::lock_guard l(lock);
            live.erase(p);
        }
        std::free(p);
    }
    // Saves the hooks in place when the object is built so that the destructor can restore them.
    u_malloc_fn m = u_malloc_hook;
    u_calloc_fn c = u_calloc_hook;
    u_realloc_fn r = u_realloc_hook;
    u_free_fn f = u_free_hook;
    TrackedHooks()
    {
        // Starts each case with an empty set, so that only blocks allocated while this object is
        // alive are counted.
        live.clear();
        u_malloc_hook = tracked_malloc;
        u_calloc_hook = tracked_calloc;
        u_realloc_hook = tracked_realloc;
        u_free_hook = tracked_free;
    }
    ~TrackedHooks()
    {
        u_malloc_hook = m;
        u_calloc_hook = c;
        u_realloc_hook = r;
        u_free_hook = f;
    }
    static std::size_t held()
    {
        std::lock_guard l(lock);
        return live.size();
    }
};
std::mutex TrackedHooks::lock;
std::set<void *> TrackedHooks::live;

std::string example(const char *name)
{
    return std::string(QX_CAL_EXAMPLES) + "/" + name;
}

TEST(RecordRelease, EveryBlockOfEveryLayerIsReleasedAndTheRecordStartsAfresh)
{
    const int slot = 2;
    sys_info_t &r = sysInfo[slot];
    // Releasing first gives a known empty record. The memcpy below saves it as the byte pattern
    // that every later release must reproduce.
    ASSERT_EQ(sb_releaseCal(&r), 0); // whatever an earlier test left
    sys_info_t fresh;
    std::memcpy(&fresh, &r, sizeof fresh);

    for (const char *cal : {"can_lyra.cal", "xrtv_pifoc.cal", "ftp_system.cal"}) {
        SCOPED_TRACE(cal);
        // Installed before sb_readCal, so the reader's own allocations are tracked too.
        TrackedHooks hooks;
        {
            CapturedMessages quiet;
            ASSERT_EQ(sb_readCal(slot, example(cal).c_str()), 0) << quiet.text();
        }
        // Without at least one tracked block from the read, the final check that nothing is held
        // would prove nothing.
        ASSERT_GT(TrackedHooks::held(), 0u);
        // What the layers above keep in the record: a ramp set with points, camera
        // bad-pixel blocks, a motion description, a position driver's record.
        r.rampInfo = static_cast<rr_ramp_info_t *>(u_calloc_hook(2, sizeof(rr_ramp_info_t)));
        r.numRamps = 2;
        // Allocated through the installed hooks, so these blocks are tracked like the reader's own
        // and must be freed by the same release call.
        r.rampInfo[0].data = static_cast<uint16_t *>(u_malloc_hook(64));
        r.rampInfo[1].data = static_cast<uint16_t *>(u_malloc_hook(64));
        r.acq.camBadBlocks =
            static_cast<acq_cam_bad_block_t *>(u_calloc_hook(1, sizeof(acq_cam_bad_block_t)));
        r.acq.numCamBadBlocks = 1;
        r.motionCtrlInfo = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        r.motionCtrlInfo->handle = QX_INVALID_HANDLE;
        r.posDriverData = u_malloc_hook(32);
        // Marks a ramp slot as used. The memcmp below covers the whole record, so release must
        // reset this slot as well as free the blocks.
        r.instrRampIds[3] = 7;

        EXPECT_EQ(sb_releaseCal(&r), 0);
        // The reader found the file with u_find_file, whose result lives until its
        // next call: not the record's.
        ASSERT_EQ(u_find_file("", nullptr), 0);
        EXPECT_EQ(TrackedHooks::held(), 0u) << "blocks the record still held";
        // The byte-for-byte comparison catches any member that release leaves set, including
        // pointers that were freed but not cleared.
        EXPECT_EQ(std::memcmp(&r, &fresh, sizeof r), 0) << "the record is not as the library starts it";
    }
}

TEST(RecordRelease, RefusedWhileSomethingRunsOnTheRecord)
{
    sys_info_t &r = sysInfo[2];
    ASSERT_EQ(sb_releaseCal(&r), 0);
    // Each case sets one flag that marks the record as busy, expects release to refuse with its
    // own message, and then clears the flag.
    struct Case {
        const char *what;
        void (*set)(sys_info_t &);
        void (*clear)(sys_info_t &);
        const char *message;
    };
    const Case cases[] = {
        {"on", [](sys_info_t &s) { s.instrOn = 1; }, [](sys_info_t &s) { s.instrOn = 0; },
         "sb_releaseCal: the instrument is on (inst_off first)\n"},
        {"acquisition", [](sys_info_t &s) { s.acqReady = 1; }, [](sys_info_t &s) { s.acqReady = 0; },
         "sb_releaseCal: the acquisition is open (acq_mgrclose first)\n"},
        {"position", [](sys_info_t &s) { s.posOpen = 1; }, [](sys_info_t &s) { s.posOpen = 0; },
         "sb_releaseCal: the position instrument is open (its close first)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sb_readCal(2, example("tvr.cal").c_str()), 0);
        // The reader set instrComm. If it is unchanged after the refused call, release did not
        // start freeing anything.
        char *const kept = r.instrComm;
        c.set(r);
        CapturedMessages m;
        EXPECT_EQ(sb_releaseCal(&r), ERR_INVALID_PARAM);
        EXPECT_EQ(m.text(), c.message);
        EXPECT_EQ(r.instrComm, kept) << "nothing is released";
        c.clear(r);
        // Once the flag is cleared, release must succeed. This also empties the record before the
        // next case reads into it.
        EXPECT_EQ(sb_releaseCal(&r), 0);
    }
    // A null record gets its own error code, different from the one returned for a busy record.
    EXPECT_EQ(sb_releaseCal(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

} // namespace
