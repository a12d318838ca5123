// What the tests of sequence drawing build: sequences of tracks and keys in memory, and a room
// whose one layer holds their elements, each element's instance made by the sequence system and
// paused at its head.
#pragma once

#include <memory>

#include "../sequences/sequence_test_fixture.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/sequence_playback.h"

class SequenceRoomTest : public SequenceObjectsTest {
protected:
    std::unique_ptr<CRoom> room;
    CLayer* layer = nullptr;

    void SetUp() override {
        SequenceObjectsTest::SetUp();
        g_InstanceSettings.layerMode = true;
        g_LayerManager.drawDepthForced = false;
        room = std::make_unique<CRoom>();
        Run_Room = room.get();
        layer = CLayerManager::AddLayer(room.get(), 0, nullptr);
        Sequence_InstallLayerHooks();
    }
    void TearDown() override {
        Run_Room = nullptr;
        room.reset();
        AfterRoom();
        SequenceManager_FreeInstances();
        g_SequenceQueues = SSequenceQueues{};
        g_InstanceSettings.layerMode = false;
        SequenceObjectsTest::TearDown();
    }
    // What goes once the room is gone (before the collector looks for survivors).
    virtual void AfterRoom() {}

    static CSequence* Sequence(float length = 60, float speed = 60) {
        CSequence* s = CreateSequence();
        s->m_length = length;
        s->m_playbackSpeed = speed;
        return s;
    }
    // Tracks are added at the front: callers add them last first.
    static CSequenceBaseTrack* TopTrack(CSequence* s, eSequenceTrackType type) {
        CSequenceBaseTrack* t = Sequence_NewTrack(type);
        TrackList_AddFront(s->m_tracks, t, s, nullptr);
        return t;
    }
    static CSequenceBaseTrack* SubTrack(CSequenceBaseTrack* parent, eSequenceTrackType type) {
        CSequenceBaseTrack* t = Sequence_NewTrack(type);
        TrackList_AddFront(parent->m_subTracks, t, parent, parent);
        return t;
    }
    // A keyframe of the track's kind with a key per value (channels 0 up); returns the first.
    static CTrackKeyBase* Key(CSequenceBaseTrack* t, float position = 0, float length = 60,
                              std::initializer_list<float> values = {0}) {
        auto* map = new CKeyChannelMap(1);
        CTrackKeyBase* first = nullptr;
        std::int32_t channel = 0;
        for (float value : values) {
            auto* key = new CTrackKeyBase(static_cast<eSequenceKeyKind>(Sequence_KeyKindOfTrack(t->m_type)));
            key->m_channel = channel;
            key->m_value = value;
            map->Insert(channel++, key);
            if (!first) first = key;
        }
        EXPECT_TRUE(t->GetKeyframeStore()->AddKeyframe(position, length, false, map));
        return first;
    }
    static void GraphicKey(CSequenceBaseTrack* t, int sprite, float position = 0, float length = 60) {
        Key(t, position, length)->m_spriteIndex = sprite;
    }
    // A real parameter sub-track ("position", "scale"...) holding (a, b) for the whole sequence.
    static void Parameter(CSequenceBaseTrack* parent, const char* name, float a, float b) {
        CSequenceBaseTrack* t = SubTrack(parent, eTrack_Real);
        CTrackKeyBase::SetText(t->m_name, name);
        SequenceTrack_ResolveBuiltinName(t);
        Key(t, 0, 60, {a, b});
    }
    // An element of the sequence on the layer, its instance paused at `head`.
    CLayerSequenceElement* Element(CSequence* s, float head = 0) {
        auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
        e->m_sequenceIndex = s->m_index;
        e->m_headPosition = head;
        CLayerManager::AddNewElement(room.get(), layer, e, true);
        SequenceManager_GetInstance(e->m_instanceIndex)->m_paused = true;
        return e;
    }
};
