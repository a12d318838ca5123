// The collector fixture for sequence objects: the variable names their views need, track ids
// from 0, and the tables emptied at the end (every collected track must have left the registry).
#pragma once

#include "../gc/gc_test_support.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/variable_names.h"

struct SequenceObjectsTest : CollectorTest {
    bool WithThread() const override { return false; }
    void SetUp() override {
        CollectorTest::SetUp();
        Error_SetRaiseHandler(nullptr);
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        Sequence_ResetTrackIds();
    }
    void TearDown() override {
        Sequence_FreeAll();
        Curves_FreeAll();
        CollectorTest::TearDown();
        EXPECT_EQ(g_SequenceModel.trackRegistry.m_numUsed, 0) << "a collected track stayed registered";
    }
};
