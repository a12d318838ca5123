// One instance of an object type in a room: identity, type, position and motion, image state,
// bounding box, alarms, flags, path and time-line state, its links into the room's list, the
// collision lists and the with-list, and the script variables, which live in the base's member
// storage. The box and the collision tests are in instance_collision.cpp, the spatial tree in
// collision.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/value/object.h"

class CObject;
class CCode;
class CInstance;
class CSkeletonInstance;
class CPhysicsObject;
class CRoom;
class IBuffer;

enum eInstanceFlag : std::uint32_t {
    eInstanceFlag_Destroyed = 0x1,
    eInstanceFlag_Deactivated = 0x2,
    eInstanceFlag_Created = 0x4,
    eInstanceFlag_BBoxDirty = 0x8,
    eInstanceFlag_Visible = 0x10,
    eInstanceFlag_Solid = 0x20,
    eInstanceFlag_Persistent = 0x40,
    eInstanceFlag_DestroyEventRun = 0x80,  // set before the Destroy event so that it runs once
    eInstanceFlag_SkipRoomStartCreate = 0x100,
    // The mask sprite uses precise masks, or a skeleton gave the box.
    eInstanceFlag_PreciseCollision = 0x200,
    eInstanceFlag_OnLayer = 0x400,
    eInstanceFlag_TimelineRunning = 0x800,
    eInstanceFlag_TimelineLoops = 0x1000,
    eInstanceFlag_OutsideRoomSeen = 0x2000,
    eInstanceFlag_PlainDraw = 0x4000,
    eInstanceFlag_InCollisionTree = 0x8000,
    eInstanceFlag_MadeForSequence = 0x10000,
    eInstanceFlag_InSequence = 0x20000,
    eInstanceFlag_RelinkQueued = 0x40000,
    eInstanceFlag_InDeactivatedList = 0x80000,
    eInstanceFlag_RollbackDestroyPending = 0x100000,
    eInstanceFlag_Managed = 0x200000,
    eInstanceFlag_RollbackDestroyEvents = 0x400000,
    eInstanceFlag_SequenceControlled = 0x800000,  // set and cleared together with InSequence
    eInstanceFlag_DrawnBySequence = 0x1000000,
};

// Instances that no walk should see: destroyed, or destroyed by rollback and pending.
constexpr std::uint32_t kInstanceFlags_Gone = eInstanceFlag_Destroyed | eInstanceFlag_RollbackDestroyPending;
// Instances that are not live: gone, or deactivated.
constexpr std::uint32_t kInstanceFlags_NotLive = kInstanceFlags_Gone | eInstanceFlag_Deactivated;

// What an instance does at the end of its path (i_pathend); other values stop.
enum ePathEndAction : std::int32_t {
    ePathEnd_Stop = 0,
    ePathEnd_Restart = 1,
    ePathEnd_Continue = 2,  // the path's origin moves on by its end-to-start offset
    ePathEnd_Reverse = 3,
};

// Path and time-line state, made on the first write of any of its fields.
struct SInstancePathTimeline {
    std::int32_t i_pathindex = -1;
    float i_pathposition = 0;
    float i_pathpositionprevious = 0;
    float i_pathspeed = 0;
    float i_pathscale = 0;
    float i_pathorientation = 0;
    std::int32_t i_pathend = 0;
    float i_pathxstart = 0;
    float i_pathystart = 0;
    std::int32_t i_timelineindex = -1;
    float i_timelineprevposition = 0;
    float i_timelineposition = 0;
    float i_timelinespeed = 1.0f;
};

struct SInstanceBBox {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Incremented by every event pass; an instance made during a pass (stamp above the value the
// pass read) gets that pass's event only from the next pass on.
extern std::int64_t g_EventPassCounter;

// The motion pass's work for one instance: friction and gravity, a path step (End Of Path
// for an instance made no later than passStamp), then its own speed.
void Instance_MotionStep(CInstance* instance, std::int64_t passStamp);

// Process-wide settings the instances follow, set while the game data is read.
struct SInstanceSettings {
    bool integerCollisions = false;  // options flag bit 27: boxes rounded, tolerance 1
    bool layerMode = false;          // rooms have layers: instance_change keeps the depth
};
extern SInstanceSettings g_InstanceSettings;

// The instance whose drawing or collision test is under way, for the skeleton's events; set
// around each and restored afterwards.
extern CInstance* g_CurrentInstance;

// Link of an instance in one of the collision feature's circular lists (collision.h). A link
// on no list points nowhere and has no list.
struct SInstanceLink {
    SInstanceLink* m_pNext = nullptr;
    SInstanceLink* m_pPrev = nullptr;
    SInstanceLink* m_pList = nullptr;  // the sentinel of the list holding the link
    CInstance* m_pInstance = nullptr;  // the owner (null in a sentinel)
};

// CInstance derives from QVObjectBase alone: the value layer passes every script object as a
// CInstance pointer with the same address.
class CInstance : public QVObjectBase {
public:
    // An instance of the object type with that index at (x, y); joinObjectLists adds it to the
    // type's instance lists. The instance-id table and the room's list are its owner's business.
    CInstance(float x, float y, std::int32_t id, std::int32_t objectIndex, bool joinObjectLists);
    ~CInstance() override;

    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;
    // Runs on the main thread before the collector hands the record over: the native
    // attachments (pending lists, collision entries, type lists, skeleton) go here; pPath stays
    // until deletion.
    void ClearWeakRefs() override;

    // Stores the index and moves the instance to that type's lists (when joinObjectLists).
    void SetObjectIndex(std::int32_t index, bool joinObjectLists);
    // Leaves the type's lists and forgets the type.
    void LeaveObjectLists();
    // instance_change: the fields follow the new type at once; the type lists at the next
    // pending-work step (the instance waits on Run_RelinkList).
    void ChangeObject(std::int32_t index);
    // The body the type's physics settings describe, in the room's world (nothing without a
    // world, a sprite or physics on the type).
    void CreatePhysicsBody(CRoom* room);
    // Drops the instance's body (in its own world) and makes the type's body anew.
    void RecreatePhysicsBody(CRoom* room);
    // Completes a change of object type at the pending-work step: the instance moves from the
    // old type's lists to the new type's and, unless deactivated, takes its place by depth in
    // the current room's active list. The caller clears the queued flag.
    void RelinkInRoom();
    // Room copies, room start and instance_copy; see the .cpp for what is not copied.
    void CopyFrom(const CInstance* source, bool joinObjectLists);
    // Off the pending lists, the collision structures and the type's lists; the record stays.
    void Unlink();
    // The saved-game record (instance_save.cpp): fields, path and time-line, script variables.
    // False when a variable holds a value the record cannot hold (an array that holds itself or
    // is nested too deep); the record is then cut short.
    bool Serialise(IBuffer* buffer);
    // Reads a record into a fresh instance; joinObjectLists as for SetObjectIndex. False with
    // `error` set when the record does not fit the bytes left.
    bool Deserialise(IBuffer* buffer, bool joinObjectLists, std::string& error);
    // Destroy and Clean Up events (once per instance), then marked destroyed for the room's
    // sweep; the record stays in every list until then (instance_commands.cpp). Takes any
    // script object, as script code may name one: only instances are destroyed.
    static void Destroy(CInstance* instance);

    void Activate();
    void Deactivate();
    // The layer builtins' form: leaves the activation list alone.
    void SetDeactivated(bool deactivate);

    float GetImageIndex();
    std::int32_t GetImageNumber();
    std::int32_t GetDepth() const { return static_cast<std::int32_t>(i_depth); }
    void SetSpriteIndex(std::int32_t index);
    void SetMaskIndex(std::int32_t index);
    void SetImageAngle(float value);
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    // The plain-draw bit: scales 1, angle 0, blend white, alpha 1.
    void UpdateSimpleDrawFlag();
    // Made from the sprite's skeleton data for a skeleton sprite without one yet.
    CSkeletonInstance* GetSkeletonInstance();

    void SetPathIndex(std::int32_t value) { GetOrCreatePath()->i_pathindex = value; }
    void SetPathPosition(float value);          // clamped to 0..1
    void SetPathPositionPrevious(float value);  // clamped to 0..1
    void SetPathSpeed(float value) { GetOrCreatePath()->i_pathspeed = value; }
    void SetPathScale(float value) { GetOrCreatePath()->i_pathscale = value; }
    void SetPathOrientation(float value) { GetOrCreatePath()->i_pathorientation = value; }
    void SetPathEndAction(std::int32_t value) { GetOrCreatePath()->i_pathend = value; }
    void SetPathXStart(float value) { GetOrCreatePath()->i_pathxstart = value; }
    void SetPathYStart(float value) { GetOrCreatePath()->i_pathystart = value; }
    void SetTimelineIndex(std::int32_t value) { GetOrCreatePath()->i_timelineindex = value; }
    void SetTimelinePosition(float value) { GetOrCreatePath()->i_timelineposition = value; }
    void SetTimelinePrevPosition(float value) { GetOrCreatePath()->i_timelineprevposition = value; }
    void SetTimelineSpeed(float value) { GetOrCreatePath()->i_timelinespeed = value; }

    // Motion (instance_motion.cpp). Speed and direction are kept consistent with the
    // horizontal and vertical speeds; every change marks the box out of date and the
    // collision entry for refresh.
    void UpdateDirectionSpeed();
    void UpdateHVSpeed();
    void SetDirection(float direction);
    void SetSpeed(float speed);
    void SetHSpeed(float hspeed);
    void SetVSpeed(float vspeed);
    void SetPosition(float x, float y);
    // Adds a motion of that speed in that direction (degrees) to hspeed and vspeed.
    void AddMotion(float direction, float speed);
    void ApplyFrictionGravity();
    void StartPath(std::int32_t pathIndex, float speed, float scale, float orientation, bool relative,
                   std::int32_t endAction);
    // One step along the path: true when its end (or its start, going backwards) was reached
    // with a non-zero path speed.
    bool AdvancePath();

    // Bounding box and collision tests (instance_collision.cpp). The tests refresh an
    // out-of-date box first; the box is that of the mask sprite, else of the sprite.
    void ComputeBoundingBox(bool updateTree);
    bool CollidePoint(float px, float py, bool precise);
    bool CollideRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollideLine(float x1, float y1, float x2, float y2, bool precise);
    // The ellipse inscribed in the rectangle.
    bool CollideEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollideInstance(CInstance* other, bool refreshBoxes);
    bool CollideSkeletons(CInstance* other, bool precise);

    // Spatial tree upkeep (collision.cpp).
    void UpdateInCollisionTree(const SInstanceBBox& oldBox);
    void MarkCollisionDirty();
    void QueueCollisionTest();

    std::int32_t GetAlarm(std::int32_t index) const { return index >= 0 && index < 12 ? i_timer[index] : -1; }
    void SetAlarm(std::int32_t index, std::int32_t value) {
        if (index >= 0 && index < 12) i_timer[index] = value;
    }
    // The path and time-line record, made with its start values when missing.
    SInstancePathTimeline* GetOrCreatePath();

private:
    void TakeTypeFlags(const CObject* object);
    void SetImageTransform(float* field, float value);
    // The collision tests' opening: the skeleton's or a fresh box, then whether the figure's extent (l, t, r, b) meets the box with tolerance
    // e and the instance is not gone.
    bool BoxMeets(float l, float t, float r, float b, float e);

public:
    std::int64_t m_createStep = 0;        // event-pass counter when made
    CObject* m_pObject = nullptr;         // the type, not owned
    CObject* m_pOldObject = nullptr;      // the type whose lists still hold the instance until relinked
    CPhysicsObject* m_pPhysicsObject = nullptr;  // owned; the body in its room's physics world
    CSkeletonInstance* m_pSkeletonInstance = nullptr;  // owned; made for skeleton sprites
    QVObjectBase* m_pSequenceInstance = nullptr;
    float i_sequencePos = 0;
    float i_lastSequencePos = 0;
    float i_sequenceDir = 1;
    std::uint32_t m_Instflags = eInstanceFlag_DrawnBySequence;
    std::int32_t i_id = 0;
    std::int32_t i_objectindex = 0;
    std::int32_t i_spriteindex = 0;
    std::int32_t i_maskindex = 0;
    std::int32_t m_nLayerID = -1;
    float i_imageindex = 0;
    float i_imagespeed = 1;
    float i_imagescalex = 1;
    float i_imagescaley = 1;
    float i_imageangle = 0;
    float i_imagealpha = 1;
    std::uint32_t i_imageblend = 0xFFFFFF;
    float i_x = 0;
    float i_y = 0;
    float i_xstart = 0;
    float i_ystart = 0;
    float i_xprevious = 0;
    float i_yprevious = 0;
    float i_direction = 0;
    float i_speed = 0;
    float i_friction = 0;
    float i_gravitydir = 270;
    float i_gravity = 0;
    float i_hspeed = 0;
    float i_vspeed = 0;
    SInstanceBBox i_bbox;
    std::int32_t i_timer[12];
    std::int64_t m_rollbackDestroyFrame = -1;  // frame of a rollback-managed destruction
    SInstancePathTimeline* pPath = nullptr;
    CCode* m_pCreationCode = nullptr;
    CCode* m_pPreCreateCode = nullptr;
    std::int16_t m_nMouseOver = 2;  // kept by the mouse events
    SInstanceLink m_treeRefreshLink;   // on the collision tree's refresh list
    SInstanceLink m_collisionTestLink; // on the next collision pass's test list
    float i_depth = 0;
    float i_currentdepth = 0;
    float i_lastImageNumber = -1;  // sprite frame count when i_imageindex was last read
    std::int32_t m_collisionStamp = -1;  // pass stamp of the last collision test
    // The room's active list.
    CInstance* m_pNext = nullptr;
    CInstance* m_pPrev = nullptr;
    // The virtual machine's with-list.
    CInstance* m_pWithNext = nullptr;
    CInstance* m_pWithPrev = nullptr;
    void* m_pWithList = nullptr;
};

// Instance id -> instance: buckets of {first, last} chains, whose order Instances() gives.
class CInstanceIdMap {
public:
    struct Node {
        Node* m_pNext;
        Node* m_pPrev;
        std::int32_t m_id;
        CInstance* m_pInstance;
    };
    struct SBucket {
        Node* m_pFirst;
        Node* m_pLast;
    };

    CInstanceIdMap();
    ~CInstanceIdMap();
    CInstanceIdMap(const CInstanceIdMap&) = delete;
    CInstanceIdMap& operator=(const CInstanceIdMap&) = delete;

    // A second instance under the same id replaces the first.
    void Insert(std::int32_t id, CInstance* instance);
    void Delete(std::int32_t id);
    CInstance* Find(std::int32_t id) const;
    std::int32_t Count() const { return m_count; }
    // Every instance the table holds, in bucket order (a copy: callers may change the table).
    std::vector<CInstance*> Instances() const;
    // Shutdown: deletes every instance the table holds and empties it.
    void DeleteAllInstances();

private:
    // The instance beside its node: a lookup reads the index alone.
    struct SIndexed {
        Node* m_pNode;
        CInstance* m_pInstance;
    };
    using CNodeIndex = CHashMap<std::int32_t, SIndexed, SHashMapIntKey>;

    void FreeNodes();
    Node* TakeNode();
    void GiveBackNode(Node* node);

    SBucket* m_buckets;
    std::int32_t m_mask;
    std::int32_t m_count;
    // Id -> its node: a room holds many times more instances than there are buckets, and a
    // walk along a chain is a cache miss a node. Made with the buckets.
    CNodeIndex* m_pIndex = nullptr;
    // Nodes of deleted entries, kept for the next inserts: a room's end frees them all at once.
    Node* m_pFreeNodes = nullptr;
};
extern CInstanceIdMap g_InstanceIdMap;

inline void Instance_DeleteAll() { g_InstanceIdMap.DeleteAllInstances(); }

// Null for a negative or unknown id.
CInstance* Instance_FindByID(std::int32_t id);
// Before the types go: every instance the collector still holds forgets its type (and the type
// it is changing from) without touching the types' lists, which go with the types. Instances
// outside every room, and those of rooms kept aside, are swept only by a later collection.
void Instance_ForgetAllTypes();
// The same for one type that is going away (null: every type): deactivated instances and those of
// rooms kept aside, which are in none of its lists, included.
void Instance_ForgetType(const CObject* type);

// Instances waiting for the pending work after an event group.
struct SInstanceArray {
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
    CInstance** m_items = nullptr;

    void Add(CInstance* instance);
    void Remove(CInstance* instance);
    void Clear();
};
// Queued for relinking into their new type's lists (flag 0x40000).
extern SInstanceArray Run_RelinkList;
// Reactivated, waiting to rejoin the current room's active list.
extern SInstanceArray Run_ReactivationList;
// Instances whose depth changed since the last pending-work step; the room re-sorts them.
extern SInstanceArray g_DepthChangedList;
