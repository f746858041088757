// The extended memory driver: found through INT 2Fh, called far at its
// entry; allocation against the 16 MB capacity, move-block between blocks
// and conventional memory with its checks, locks, resizing, and the other
// multiplex answers.
#include "devices/xms.h"

#include "../bios/bios_fixture.h"
#include "devices/ems.h"

namespace {

constexpr uint16_t PARAM_SEG = 0x3000;
constexpr uint16_t DATA_SEG = 0x4000;
// The driver is entered with this offset in CODE_SEG pushed as the far return address;
// cpu_run_until stops when execution gets back to CODE_SEG:RET_OFF.
constexpr uint16_t RET_OFF = 0x0010;

// Each test starts with EMS and XMS initialised and the driver's entry point already fetched
// through INT 2Fh AX=4310h, which answers in ES:BX.
class XmsTest : public BiosTest {
protected:
    uint16_t entry_seg = 0, entry_off = 0;

    void SetUp() override
    {
        BiosTest::SetUp();
        ems_init();
        xms_init();
        AX = 0x4310;
        cpu_int(0x2F);
        entry_seg = ES;
        entry_off = BX;
    }

    // A far call into the driver, as a program makes it.
    uint16_t xms(uint8_t ah)
    {
        AH = ah;
        // The stack pointer from before the two pushes goes to cpu_run_until, so the run ends only
        // after the driver's RETF has popped them again.
        uint16_t sp = SP;
        // Segment first, then offset, so that RETF pops IP and then CS and lands at
        // CODE_SEG:RET_OFF.
        push16(CODE_SEG);
        push16(RET_OFF);
        CS = entry_seg;
        IP = entry_off;
        cpu_run_until(CODE_SEG, RET_OFF, sp);
        return AX;
    }

    // Function 09h takes the size in KB in DX and answers AX=1 with the new handle in DX; a
    // refusal is counted as a failure here.
    uint16_t allocate(uint16_t kb)
    {
        DX = kb;
        EXPECT_EQ(xms(0x09), 1) << kb;
        return DX;
    }

    // Move-block with the parameter record at PARAM_SEG:0.
    uint8_t move(uint32_t len, uint16_t src_h, uint32_t src_off, uint16_t dst_h, uint32_t dst_off)
    {
        wr32(PARAM_SEG, 0, len);
        wr16(PARAM_SEG, 4, src_h);
        wr32(PARAM_SEG, 6, src_off);
        wr16(PARAM_SEG, 10, dst_h);
        wr32(PARAM_SEG, 12, dst_off);
        DS = PARAM_SEG;
        SI = 0;
        // BL is preset so that a success which leaves BL nonzero shows up as 0xEE instead of
        // passing as XMS_OK.
        BL = 0xEE;
        uint16_t ok = xms(0x0B);
        return ok == 1 ? (BL == 0 ? XMS_OK : 0xEE) : BL;
    }

    // For example, far_ptr(0x4000, 0x0100) is 0x40000100: the segment in the high word and the
    // offset in the low word.
    static uint32_t far_ptr(uint16_t seg, uint16_t off) { return (uint32_t)seg << 16 | off; }
};

TEST_F(XmsTest, MultiplexFindsTheDriver)
{
    // AX=4300h is the installation check, and AL=80h means the driver is present.
    AX = 0x4300;
    cpu_int(0x2F);
    EXPECT_EQ(AL, 0x80);
    EXPECT_EQ(entry_seg, HLE_SEG);
    EXPECT_EQ(entry_off, xms_entry_offset());
    EXPECT_EQ(rd8(entry_seg, entry_off), 0xFE);     // a far-call stub: escape ... RETF
    EXPECT_EQ(rd8(entry_seg, (uint16_t)(entry_off + 4)), 0xCB);

    // Function 00h gives the version 0300h in AX and the revision in BX, and DX=1 reports the HMA.
    EXPECT_EQ(xms(0x00), 0x0300);
    EXPECT_EQ(BX, 0x0300);
    EXPECT_EQ(DX, 1);

    struct Row {
        uint16_t ax;
        uint8_t al;
    } rows[] = {{0x1600, 0x00}, {0x1680, 0x00}};
    for (const Row &r : rows) {
        AX = r.ax;
        cpu_int(0x2F);
        EXPECT_EQ(AL, r.al) << std::hex << r.ax;
    }
    // Both of these subfunctions clear BX, whatever it held before.
    for (uint16_t ax : {0x4A01, 0x4A02}) {
        AX = ax;
        BX = 0x1234;
        cpu_int(0x2F);
        EXPECT_EQ(BX, 0) << std::hex << ax;
    }
    // A multiplex number that the driver does not handle passes through with AX and BX unchanged.
    AX = 0x1234;
    BX = 0x5678;
    cpu_int(0x2F);
    EXPECT_EQ(AX, 0x1234);
    EXPECT_EQ(BX, 0x5678);
}

TEST_F(XmsTest, SimpleFunctions)
{
    struct Row {
        uint8_t ah;
        uint16_t ax;
        uint8_t bl;
    } rows[] = {
        {0x01, 1, 0x00}, {0x02, 1, 0x00},                     // the HMA
        {0x10, 0, XMS_NO_UMB}, {0x11, 0, XMS_BAD_UMB},
        {0x12, 0, XMS_BAD_FUNCTION}, {0x8F, 0, XMS_BAD_FUNCTION}, {0xFF, 0, XMS_BAD_FUNCTION},
    };
    for (const Row &r : rows) {
        // Successful calls must clear BL to 0; failed ones must replace this 0xEE with their error
        // code.
        BL = 0xEE;
        EXPECT_EQ(xms(r.ah), r.ax) << std::hex << (int)r.ah;
        EXPECT_EQ(BL, r.bl) << std::hex << (int)r.ah;
    }
}

// Global requests switch the gate at once; local ones are counted.
TEST_F(XmsTest, A20GateRequests)
{
    struct Row {
        uint8_t ah;
        int on;                 // the gate afterwards
    } rows[] = {
        {0x03, 1}, {0x04, 0}, {0x05, 1}, {0x05, 1}, {0x06, 1}, {0x06, 0}, {0x06, 0}, {0x05, 1}, {0x04, 0},
    };
    EXPECT_EQ(xms(0x07), 0);    // off at start
    EXPECT_EQ(BL, XMS_OK);
    int step = 0;
    for (const Row &r : rows) {
        EXPECT_EQ(xms(r.ah), 1) << step;
        EXPECT_EQ(xms(0x07), r.on) << step;
        // The memory layer's gate has to agree with what function 07h reports.
        EXPECT_EQ(mem_a20_enabled(), r.on) << step;
        step++;
    }
}

TEST_F(XmsTest, AllocationAgainstTheCapacity)
{
    // At the start, function 08h reports the whole capacity both as the largest free block in AX
    // and as the total free in DX.
    EXPECT_EQ(xms(0x08), XMS_CAPACITY_KB);
    EXPECT_EQ(DX, XMS_CAPACITY_KB);
    uint16_t all = allocate(XMS_CAPACITY_KB);
    // Handle 0 stands for conventional memory in move-block, so the first handle given out is 1.
    EXPECT_EQ(all, 1);
    EXPECT_EQ(xms(0x08), 0);
    DX = 1;
    EXPECT_EQ(xms(0x09), 0);
    EXPECT_EQ(BL, XMS_NO_MEMORY);
    DX = all;
    EXPECT_EQ(xms(0x0A), 1);
    // A second free of the same handle is refused with XMS_BAD_HANDLE.
    DX = all;
    EXPECT_EQ(xms(0x0A), 0);
    EXPECT_EQ(BL, XMS_BAD_HANDLE);

    uint16_t tiny = allocate(0);                    // zero asks for 1 KB
    DX = tiny;
    EXPECT_EQ(xms(0x0E), 1);
    EXPECT_EQ(DX, 1);
    EXPECT_EQ(xms(0x08), XMS_CAPACITY_KB - 1);

    // The 32-bit query also reports the highest address in ECX: 0x10FFFF, the last byte of the
    // HMA.
    xms(0x88);
    EXPECT_EQ(EAX, (uint32_t)XMS_CAPACITY_KB - 1);
    EXPECT_EQ(EDX, (uint32_t)XMS_CAPACITY_KB - 1);
    EXPECT_EQ(ECX, 0x0010FFFFu);
    EDX = 0x10000;                                  // more than a word can ask for
    EXPECT_EQ(xms(0x89), 0);
    EXPECT_EQ(BL, XMS_NO_MEMORY);
    EDX = 0x100;
    EXPECT_EQ(xms(0x89), 1);
    uint16_t big = DX;
    DX = big;
    EXPECT_EQ(xms(0x8E), 1);
    EXPECT_EQ(EDX, 0x100u);
    // Slot 0 is never given out, so with tiny and big still held the free count is XMS_HANDLES - 1
    // - 2.
    EXPECT_EQ(CX, XMS_HANDLES - 3);
}

TEST_F(XmsTest, HandlesRunOut)
{
    // Handles 1 through XMS_HANDLES - 1 fill every slot, so one more allocation is refused.
    for (int i = 1; i < XMS_HANDLES; i++)
        allocate(1);
    DX = 1;
    EXPECT_EQ(xms(0x09), 0);
    EXPECT_EQ(BL, XMS_NO_HANDLES);
}

TEST_F(XmsTest, LocksAndHandleInformation)
{
    uint16_t h = allocate(4);
    DX = h;
    EXPECT_EQ(xms(0x0C), 1);
    // Lock returns the linear address in DX:BX; for handle 1 that is DX=48, BX=0, which is
    // 0x300000.
    EXPECT_EQ(DX, h * 16 + 32);
    EXPECT_EQ(BX, 0);
    DX = h;
    xms(0x0C);
    DX = h;
    EXPECT_EQ(xms(0x0E), 1);
    // BH holds the lock count, which is 2 after two locks; BL holds the free handle count.
    EXPECT_EQ(BH, 2);
    EXPECT_EQ(BL, XMS_HANDLES - 2);
    EXPECT_EQ(DX, 4);
    for (int i = 0; i < 3; i++) {                   // unlocking stops at zero
        DX = h;
        EXPECT_EQ(xms(0x0D), 1);
    }
    DX = h;
    xms(0x0E);
    EXPECT_EQ(BH, 0);

    // The cases are slot 0, a slot never allocated, one past the table, and 0xFFFF; BX=1 gives
    // resize (0Fh) a size to work with.
    for (int bad : {0, 5, (int)XMS_HANDLES, 0xFFFF})
        for (uint8_t ah : {0x0A, 0x0C, 0x0E, 0x0F, 0x8E}) {
            DX = (uint16_t)bad;
            BX = 1;
            EXPECT_EQ(xms(ah), 0) << bad << " " << std::hex << (int)ah;
            EXPECT_EQ(BL, XMS_BAD_HANDLE) << bad << " " << std::hex << (int)ah;
        }
}

TEST_F(XmsTest, MoveBlockInAndOut)
{
    uint16_t h = allocate(2);
    const char text[] = "extended";
    for (int i = 0; i < 8; i++)
        wr8(DATA_SEG, (uint16_t)(0x100 + i), (uint8_t)text[i]);

    // The source handle is 0, so the source offset is read as the far pointer DATA_SEG:0100h.
    ASSERT_EQ(move(8, 0, far_ptr(DATA_SEG, 0x100), h, 1500), XMS_OK);
    ASSERT_EQ(move(4, 0, far_ptr(DATA_SEG, 0x100), h, 2048 - 4), XMS_OK);   // the last bytes
    ASSERT_EQ(move(8, h, 1500, h, 100), XMS_OK);                             // block to block
    ASSERT_EQ(move(8, h, 100, 0, far_ptr(DATA_SEG, 0x200)), XMS_OK);
    ASSERT_EQ(move(4, h, 2048 - 4, 0, far_ptr(DATA_SEG, 0x300)), XMS_OK);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x200 + i)), (uint8_t)text[i]) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(rd8(DATA_SEG, (uint16_t)(0x300 + i)), (uint8_t)text[i]) << i;

    // Conventional to conventional, overlapping upwards, and into the HMA.
    ASSERT_EQ(move(6, 0, far_ptr(DATA_SEG, 0x100), 0, far_ptr(DATA_SEG, 0x102)), XMS_OK);
    // A byte-by-byte forward copy would leave 'x' at 0x107; 'd' shows the move reads the source
    // before it overwrites it.
    EXPECT_EQ(rd8(DATA_SEG, 0x102), 'e');
    EXPECT_EQ(rd8(DATA_SEG, 0x107), 'd');
    // FFFF:FFFE is linear 0x10FFEE, which wraps to 0xFFEE only while the A20 gate is closed.
    ASSERT_EQ(move(2, 0, far_ptr(DATA_SEG, 0x100), 0, far_ptr(0xFFFF, 0xFFFE)), XMS_OK);
    EXPECT_EQ(mem_a20_enabled(), 0);    // the gate is opened for the move only
    EXPECT_EQ(rd8l(0xFFEE), 0);         // so the HMA, not low memory, got the bytes
    mem_a20_set(1);
    EXPECT_EQ(rd8l(0x10FFEE), 'e');
    ASSERT_EQ(move(0, h, 2048, 0, far_ptr(DATA_SEG, 0)), XMS_OK);           // nothing to move
}

TEST_F(XmsTest, MoveBlockErrors)
{
    uint16_t h = allocate(1);
    uint16_t freed = allocate(1);
    DX = freed;
    ASSERT_EQ(xms(0x0A), 1);
    uint32_t conv = far_ptr(DATA_SEG, 0);
    struct Row {
        const char *what;
        uint32_t len;
        uint16_t src_h;
        uint32_t src_off;
        uint16_t dst_h;
        uint32_t dst_off;
        uint8_t bl;
    } rows[] = {
        {"odd length", 3, 0, conv, h, 0, XMS_BAD_LENGTH},
        {"odd length, bad handle", 3, 9, 0, h, 0, XMS_BAD_LENGTH},
        {"unused source", 2, 9, 0, h, 0, XMS_BAD_MOVE_HANDLE},
        {"freed destination", 2, 0, conv, freed, 0, XMS_BAD_MOVE_HANDLE},
        {"handle past the table", 2, XMS_HANDLES, 0, h, 0, XMS_BAD_MOVE_HANDLE},
        {"past the block's end", 4, 0, conv, h, 1022, XMS_BAD_MOVE_HANDLE},
        {"longer than the block", 1026, h, 0, 0, conv, XMS_BAD_MOVE_HANDLE},
        {"offset wraps 32 bits", 4, 0, conv, h, 0xFFFFFFFE, XMS_BAD_MOVE_HANDLE},
        {"huge length", 0xFFFFFFFE, h, 0, h, 0, XMS_BAD_MOVE_HANDLE},
        {"past conventional memory", 0x22, 0, far_ptr(0xFFFF, 0xFFF0), h, 0, XMS_BAD_LENGTH},
        {"conventional huge", 0xFFFFFFFE, 0, conv, 0, conv, XMS_BAD_LENGTH},
    };
    // An odd length is refused before the handles are checked: the second row has an unused handle
    // and still gets XMS_BAD_LENGTH. FFFF:FFF0 plus 0x22 bytes ends at 0x110002, past the 0x110000
    // limit.
    for (const Row &r : rows) {
        // A byte that is nonzero sits at DATA_SEG:0, so a refused move out of conventional memory
        // into h would show up in the readback below.
        wr8(DATA_SEG, 0, 0x42);
        EXPECT_EQ(move(r.len, r.src_h, r.src_off, r.dst_h, r.dst_off), r.bl) << r.what;
    }
    // Nothing of the refused moves arrived.
    ASSERT_EQ(move(1024, h, 0, 0, far_ptr(DATA_SEG, 0x1000)), XMS_OK);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(rd8(DATA_SEG, (uint16_t)(0x1000 + i)), 0) << i;
}

TEST_F(XmsTest, MoveParametersWrapInTheirSegment)
{
    uint16_t h = allocate(1);
    wr8(DATA_SEG, 0, 0x5A);
    wr8(DATA_SEG, 1, 0xA5);
    // The record starts 6 bytes below the segment's end: the length and the
    // source handle are at FFFA-FFFF, the rest wraps to offset 0.
    wr32(PARAM_SEG, 0xFFFA, 2);
    wr16(PARAM_SEG, 0xFFFE, 0);
    wr32(PARAM_SEG, 0x0000, far_ptr(DATA_SEG, 0));
    wr16(PARAM_SEG, 0x0004, h);
    wr32(PARAM_SEG, 0x0006, 10);
    DS = PARAM_SEG;
    SI = 0xFFFA;
    // This calls xms directly because move() would rewrite the record at offset 0.
    ASSERT_EQ(xms(0x0B), 1);
    ASSERT_EQ(move(2, h, 10, 0, far_ptr(DATA_SEG, 0x10)), XMS_OK);
    // The bytes 5Ah then A5h read back little-endian as 0xA55A, so the wrapped record was read
    // correctly.
    EXPECT_EQ(rd16(DATA_SEG, 0x10), 0xA55A);
}

TEST_F(XmsTest, ResizeKeepsDataAndZeroesTheGrowth)
{
    uint16_t h = allocate(1);
    wr16(DATA_SEG, 0, 0xBEEF);
    ASSERT_EQ(move(2, 0, far_ptr(DATA_SEG, 0), h, 1022), XMS_OK);
    DX = h;
    BX = 3;
    // BX holds the new size in KB, so the free capacity drops from capacity - 1 to capacity - 3.
    ASSERT_EQ(xms(0x0F), 1);
    EXPECT_EQ(xms(0x08), XMS_CAPACITY_KB - 3);
    // Bytes 1022-1023 keep 0xBEEF, and 1024-1025 come from the growth and read as zero.
    ASSERT_EQ(move(4, h, 1022, 0, far_ptr(DATA_SEG, 0x10)), XMS_OK);
    EXPECT_EQ(rd16(DATA_SEG, 0x10), 0xBEEF);
    EXPECT_EQ(rd16(DATA_SEG, 0x12), 0);
    ASSERT_EQ(move(2, 0, far_ptr(DATA_SEG, 0), h, 3 * 1024 - 2), XMS_OK);

    DX = h;
    BX = 0;                                         // shrinks to 1 KB
    ASSERT_EQ(xms(0x0F), 1);
    // After shrinking, offset 1024 lies past the 1 KB block.
    EXPECT_EQ(move(2, 0, far_ptr(DATA_SEG, 0), h, 1024), XMS_BAD_MOVE_HANDLE);
    EXPECT_EQ(xms(0x08), XMS_CAPACITY_KB - 1);

    // Growing past the free capacity is refused and leaves the block alone.
    DX = h;
    BX = XMS_CAPACITY_KB + 1;
    EXPECT_EQ(xms(0x0F), 0);
    EXPECT_EQ(BL, XMS_NO_MEMORY);
    EXPECT_EQ(xms(0x08), XMS_CAPACITY_KB - 1);
    DX = h;
    // The block's own 1 KB counts toward the new size: capacity - 1 free plus 1 held makes exactly
    // the capacity.
    BX = XMS_CAPACITY_KB;
    EXPECT_EQ(xms(0x0F), 1);
    EXPECT_EQ(xms(0x08), 0);
}

}  // namespace

namespace {

// Moves to and from conventional memory go through the page table, so they
// reach whatever EMS page the frame shows, as program stores would.
TEST_F(XmsTest, MovesSeeTheEmsFrame)
{
    // EMS function 43h allocates BX pages and returns the handle in DX.
    AH = 0x43;
    BX = 1;
    cpu_int(0x67);
    ASSERT_EQ(AH, EMS_OK);
    uint16_t ems_handle = DX;
    uint16_t h = allocate(1);
    wr16(DATA_SEG, 0, 0x4D45);
    ASSERT_EQ(move(2, 0, far_ptr(DATA_SEG, 0), h, 0), XMS_OK);
    ASSERT_EQ(move(2, h, 0, 0, far_ptr(EMS_FRAME_SEG + 0x400, 0x10)), XMS_OK);  // nothing mapped yet
    // Window 1 is at EMS_FRAME_SEG + 0x400 (16 KB in), and window 3 is at + 0xC00 (48 KB in).
    ASSERT_EQ(ems_map_page(ems_handle, 0, 1), EMS_OK);
    // The earlier move, made before mapping, did not reach the EMS page, so it still reads zero.
    EXPECT_EQ(rd16(EMS_FRAME_SEG + 0x400, 0x10), 0);
    ASSERT_EQ(move(2, h, 0, 0, far_ptr(EMS_FRAME_SEG + 0x400, 0x10)), XMS_OK);
    ASSERT_EQ(ems_map_page(ems_handle, 0, 3), EMS_OK);
    // Data written through window 1 reads back through window 3 once the same page is mapped
    // there.
    EXPECT_EQ(rd16(EMS_FRAME_SEG + 0xC00, 0x10), 0x4D45);
}

}  // namespace
