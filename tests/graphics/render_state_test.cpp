// The render-state manager against the recording back end: dirty tracking, flushes, the state
// stack and its messages, the debugger dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

// Runs each test on the one global manager, first brought back to a known state: defaults live and
// applied, no bit dirty, depth 0, and slot 0 as the program start left it. Tests then set, push,
// pop or flush, and check the live values, the values last applied and the dirty bits that mark
// where the two differ.
class RenderStates : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before any test pushes: what the program start left in slot 0.
        static const SRenderStateSet atStart = g_RenderStateManager.stack[0];
        // The static is filled once per process, by the first SetUp. Later tests may find slot 0
        // overwritten by an earlier push, so they work from this copy.
        start = &atStart;
        m = RenderStateManager();
        m.stack[0] = atStart;
        // The order matters: Reset marks every bit dirty even where nothing differs, ForceFlush
        // makes the defaults the applied values and clears the bits, and Clear comes last so that
        // the 116 calls of that flush stay out of the test's recording.
        m.Reset();
        m.ForceFlush();
        g_Recording.Clear();
    }
    // What a call printed on the main console.
    template <typename F>
    std::string Printed(F&& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
    RenderStateManager& m = g_RenderStateManager;
    const SRenderStateSet* start = nullptr;
};

TEST_F(RenderStates, ProgramStartPutsTheDefaultsInSlotZero) {
    EXPECT_EQ(std::memcmp(start->renderStates, g_RenderStateDefaults, sizeof g_RenderStateDefaults), 0);
    // Sampler slots are stage * 10 + state, so s % 10 is the state and the stages share ten
    // defaults: slot 76 is stage 7, state 6.
    for (int s = 0; s < kSamplerSlotCount; ++s) EXPECT_EQ(start->samplerStates[s], g_SamplerStateDefaults[s % 10]);
    EXPECT_EQ(g_RenderStateDefaults[kRS_FogEnd], 0x3F800000u);
    EXPECT_EQ(g_SamplerStateDefaults[kSS_MaxMip], 0x41800000u);
}

TEST_F(RenderStates, DirtyBitFollowsDifferenceFromApplied) {
    struct Step {
        int id;
        std::uint32_t value;
        std::uint64_t dirty;
    };
    // srcblend is applied as 5: away and back clears the bit; two states keep separate bits.
    const Step steps[] = {{kRS_SrcBlend, 1, 1ull << 6},
                          {kRS_SrcBlend, 1, 1ull << 6},
                          {kRS_CullMode, 2, (1ull << 6) | (1ull << 8)},
                          {kRS_SrcBlend, 5, 1ull << 8},
                          {kRS_CullMode, 0, 0},
                          {kRS_DestBlendAlpha, 9, 1ull << 35}};
    // The steps run on one manager without a flush, so each expected mask includes what earlier
    // steps left. anyDirty has to return to zero with the last bit, as it does when cull mode goes
    // back to 0.
    for (const Step& s : steps) {
        m.SetRenderState(s.id, s.value);
        EXPECT_EQ(m.renderDirty, s.dirty) << "id " << s.id << " value " << s.value;
        EXPECT_EQ(m.anyDirty != 0, s.dirty != 0);
        EXPECT_EQ(m.GetRenderState(s.id), s.value);
    }
}

TEST_F(RenderStates, SamplerBitsAddressTheirOwnSlotInBothWords) {
    m.SetSamplerState(3, kSS_MinFilter, 0);  // slot 31, word 0
    EXPECT_EQ(m.samplerDirty[0], 1ull << 31);
    m.SetSamplerState(7, kSS_MaxAniso, 4);  // slot 78, word 1 bit 14
    EXPECT_EQ(m.samplerDirty[1], 1ull << 14);
    m.SetSamplerState(3, kSS_MinFilter, 1);
    EXPECT_EQ(m.samplerDirty[0], 0u);
    EXPECT_EQ(m.samplerDirty[1], 1ull << 14);
    EXPECT_NE(m.anyDirty, 0u);

    // After a reset every slot is dirty; setting and restoring slot 31 clears only its bit.
    m.Reset();
    m.SetSamplerState(3, kSS_MinFilter, 0);
    m.SetSamplerState(3, kSS_MinFilter, 1);
    EXPECT_EQ(m.samplerDirty[0], ~(1ull << 31));
    EXPECT_EQ(m.samplerDirty[1], ~0ull);
}

TEST_F(RenderStates, OutOfRangeIdsReadZeroAndChangeNothing) {
    EXPECT_EQ(m.GetRenderState(36), 0u);
    EXPECT_EQ(m.GetRenderState(-1), 0u);
    EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
    EXPECT_EQ(m.GetAppliedSamplerState(8, 0), 0u);
    // State 10 of stage 0 would compute to slot 10, which is stage 1's state 0. Stage and state
    // therefore need separate range checks; a check on the final slot alone would let this write
    // through.
    m.SetSamplerState(0, 10, 7);
    m.SetSamplerState(8, 0, 7);
    m.SetRenderState(36, 7);
    EXPECT_EQ(m.anyDirty, 0u);
}

TEST_F(RenderStates, FlushSendsOnlyDirtyStatesInOrderAndMakesThemApplied) {
    m.SetSamplerState(1, kSS_AddressU, 0);
    m.SetRenderState(kRS_ZFunc, 2);
    m.SetRenderState(kRS_SrcBlend, 1);
    m.SetSamplerState(0, kSS_MagFilter, 0);
    m.SetRenderState(kRS_Lighting, 1);
    m.SetRenderState(kRS_Lighting, 0);  // back to applied: not sent
    // Flush goes by ascending id, render states first and then sampler states by stage and state,
    // whatever the order of the setter calls.
    m.Flush();
    EXPECT_EQ(g_Recording.Text(),
              "SetRenderState 6 1\nSetRenderState 9 2\nSetSamplerState 0 0 0\nSetSamplerState 1 2 0\n");
    EXPECT_EQ(m.anyDirty, 0u);
    EXPECT_EQ(m.GetAppliedSamplerState(1, kSS_AddressU), 0u);
    g_Recording.Clear();
    m.Flush();
    EXPECT_TRUE(g_Recording.calls.empty());
}

TEST_F(RenderStates, ForceFlushSendsEveryState) {
    m.ForceFlush();
    // Nothing is dirty here, yet all 36 render states and 8 * 10 sampler states go out. Render
    // states come first, so sampler slot n is call 36 + n.
    ASSERT_EQ(g_Recording.calls.size(), 36u + 80u);
    EXPECT_EQ(g_Recording.calls[0], "SetRenderState 0 0");
    EXPECT_EQ(g_Recording.calls[18], "SetRenderState 18 1065353216");  // fogend 1.0
    EXPECT_EQ(g_Recording.calls[36 + 76], "SetSamplerState 7 6 1098907648");  // maxmip 16.0
    EXPECT_EQ(m.renderDirty | m.samplerDirty[0] | m.samplerDirty[1] | m.anyDirty, 0u);
}

TEST_F(RenderStates, ResetLoadsDefaultsButKeepsStateZeroAndTheStack) {
    m.SetRenderState(kRS_Unused0, 42);
    m.Flush();
    m.SetRenderState(kRS_FogEnd, 0);
    m.SetSamplerState(5, kSS_MaxMip, 0);
    m.PushState();
    m.Reset();
    EXPECT_EQ(m.GetRenderState(kRS_FogEnd), 0x3F800000u);
    EXPECT_EQ(m.GetSamplerState(5, kSS_MaxMip), 0x41800000u);
    EXPECT_EQ(m.GetRenderState(kRS_Unused0), 42u);
    EXPECT_EQ(m.depth, 1);
    EXPECT_EQ(m.stack[0].renderStates[kRS_FogEnd], 0u);
    // All 64 bits are set, also those above id 35 that belong to no state, so code that walks this
    // mask must bound it to the 36 ids.
    EXPECT_EQ(m.renderDirty, ~0ull);
    EXPECT_NE(m.anyDirty, 0u);
}

TEST_F(RenderStates, ThirtyOnePushesFitTheThirtySecondIsRefused) {
    for (int i = 0; i < 31; ++i) {
        m.SetRenderState(kRS_AlphaRef, std::uint32_t(i));
        EXPECT_EQ(Printed([&] { m.PushState(); }), "");
    }
    EXPECT_EQ(m.depth, 31);
    // The live value 99 must not reach the stack: the refused push leaves the top set in place,
    // with 30 from the last loop pass, and the pop then overwrites 99 with it.
    m.SetRenderState(kRS_AlphaRef, 99);
    EXPECT_EQ(Printed([&] { m.PushState(); }), "GPU state stack has run out of space\n");
    EXPECT_EQ(m.depth, 31);
    EXPECT_EQ(m.PeekPrevState(kRS_AlphaRef), 30u);
    m.PopState();
    EXPECT_EQ(m.depth, 30);
    EXPECT_EQ(m.GetRenderState(kRS_AlphaRef), 30u);  // the 31st push's set
}

TEST_F(RenderStates, PopRestoresWithTheSetterDirtyRule) {
    m.SetSamplerState(2, kSS_AddressV, 0);
    m.PushState();
    m.SetSamplerState(2, kSS_AddressV, 1);  // back to applied: clean
    m.SetRenderState(kRS_CullMode, 1);
    // After this flush cull mode 1 is the applied value, and the sampler's 1 already was. The
    // popped set holds 0 for both, so exactly these two become dirty: the pop compares with what
    // was applied, not with the live values.
    m.Flush();
    m.PopState();
    EXPECT_EQ(m.GetSamplerState(2, kSS_AddressV), 0u);
    EXPECT_EQ(m.GetRenderState(kRS_CullMode), 0u);
    EXPECT_EQ(m.renderDirty, 1ull << kRS_CullMode);
    EXPECT_EQ(m.samplerDirty[0], 1ull << 23);
    EXPECT_EQ(m.depth, 0);
}

TEST_F(RenderStates, PopOfAnEmptyStackRestoresSlotZero) {
    // Nothing pushed since program start: slot 0 holds the defaults, so drawing stays visible.
    m.SetRenderState(kRS_ColorWriteEnable, 0);
    m.SetRenderState(kRS_SrcBlend, 1);
    const std::string printed = Printed([&] { m.PopState(); });
    EXPECT_EQ(printed, "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(m.depth, 0);
    EXPECT_EQ(m.GetRenderState(kRS_ColorWriteEnable), 15u);
    EXPECT_EQ(m.GetRenderState(kRS_SrcBlend), 5u);
    // The two changes above were never flushed, so the restored values match the applied ones and
    // both bits clear.
    EXPECT_EQ(m.anyDirty, 0u);

    // After a push and pop at depth 0, slot 0 holds that push's set and an extra pop re-applies it.
    m.SetRenderState(kRS_ZFunc, 7);
    m.PushState();
    m.PopState();
    m.SetRenderState(kRS_ZFunc, 3);
    Printed([&] { m.PopState(); });
    EXPECT_EQ(m.GetRenderState(kRS_ZFunc), 7u);
}

TEST_F(RenderStates, PeeksReadTheTopSetOrPrintOnAnEmptyStack) {
    std::uint32_t value = 1;
    EXPECT_EQ(Printed([&] { value = m.PeekPrevState(kRS_SrcBlend); }),
              "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Printed([&] { value = m.PeekPrevSamplerState(0, 0); }),
              "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
    EXPECT_EQ(value, 0u);

    m.SetSamplerState(6, kSS_MipBias, 0x3F000000);
    m.PushState();
    m.SetSamplerState(6, kSS_MipBias, 0);
    EXPECT_EQ(m.PeekPrevSamplerState(6, kSS_MipBias), 0x3F000000u);
    EXPECT_EQ(m.PeekPrevState(kRS_SrcBlend), 5u);
    EXPECT_EQ(m.PeekPrevState(36), 0u);
    EXPECT_EQ(m.PeekPrevSamplerState(8, 0), 0u);
    EXPECT_EQ(m.PeekPrevSamplerState(0, 10), 0u);
    m.PopState();
}

TEST_F(RenderStates, WriteToBufferDumpsStatesOneToThirtyFive) {
    m.SetRenderState(kRS_ZEnable, 1);
    m.SetRenderState(kRS_DestBlendAlpha, 0xA1B2C3D4);
    IBuffer buffer(256, buffer_fixed, 1);
    buffer.Seek(buffer_seek_start, 4);
    // Returns the number of states, not bytes. Writing starts at the buffer's current position,
    // and state n lands (n - 1) * 4 bytes after it, so state 35 is at 34 * 4 = 136.
    EXPECT_EQ(m.WriteToBuffer(&buffer), 35);
    EXPECT_EQ(buffer.Position(), 4 + 140);
    const std::uint8_t* p = buffer.Data() + 4;
    EXPECT_EQ(p[0], 1);                              // ztestenable first
    EXPECT_EQ(p[4], 3);                              // fill mode
    const std::uint8_t last[4] = {0xD4, 0xC3, 0xB2, 0xA1};  // little-endian
    EXPECT_EQ(std::memcmp(p + 136, last, 4), 0);
}

}  // namespace
