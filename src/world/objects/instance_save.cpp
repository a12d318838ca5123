// The instance record of saved games.
#include <cstring>

#include "zarnith/files/saved_reader.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/collector.h"
#include "zarnith/files/value_codec/value_buffer.h"

namespace {

// Bits that say which run-time structures hold the instance. A loaded instance is in none of
// them until its room links it, whatever the saved word says.
constexpr std::uint32_t kMembershipFlags =
    eInstanceFlag_InCollisionTree | eInstanceFlag_RelinkQueued | eInstanceFlag_InDeactivatedList;

// The smallest variable: its id and a value's kind word.
constexpr std::int64_t kSavedVariableMin = 8;

}  // namespace

// Writes the fields without names or tags, so the order here must match the reads in Deserialise
// one for one. The box is brought up to date first because its edges are part of the record.
bool CInstance::Serialise(IBuffer* b) {
    if (m_Instflags & eInstanceFlag_BBoxDirty) ComputeBoundingBox(true);
    Saved_WriteI32(b, i_id);
    Saved_WriteU32(b, m_Instflags);
    Saved_WriteI32(b, i_objectindex);
    Saved_WriteI32(b, i_spriteindex);
    for (float v : {i_imageindex, i_imagespeed, i_imagescalex, i_imagescaley, i_imageangle, i_imagealpha})
        Saved_WriteF32(b, v);
    Saved_WriteU32(b, i_imageblend);
    Saved_WriteI32(b, i_maskindex);
    Saved_WriteF32(b, i_depth);
    for (float v : {i_x, i_y, i_xstart, i_ystart, i_xprevious, i_yprevious, i_direction, i_speed, i_friction,
                    i_gravitydir, i_gravity, i_hspeed, i_vspeed, i_bbox.left, i_bbox.right, i_bbox.top, i_bbox.bottom})
        Saved_WriteF32(b, v);
    // Repeats a bit of the flags word written above; on loading, this copy decides.
    Saved_WriteFlag(b, (m_Instflags & eInstanceFlag_Persistent) != 0);
    for (std::int32_t t : i_timer) Saved_WriteI32(b, t);
    // The presence flag tells the reader whether the path and timeline fields follow, since both
    // live in the one optional record.
    Saved_WriteFlag(b, pPath != nullptr);
    if (pPath) {
        const SInstancePathTimeline& p = *pPath;
        Saved_WriteI32(b, p.i_pathindex);
        for (float v : {p.i_pathposition, p.i_pathpositionprevious, p.i_pathspeed, p.i_pathscale, p.i_pathorientation})
            Saved_WriteF32(b, v);
        Saved_WriteI32(b, p.i_pathend);
        Saved_WriteF32(b, p.i_pathxstart);
        Saved_WriteF32(b, p.i_pathystart);
        Saved_WriteI32(b, p.i_timelineindex);
        for (float v : {p.i_timelineprevposition, p.i_timelineposition, p.i_timelinespeed}) Saved_WriteF32(b, v);
    }
    Saved_WriteI32(b, m_nLayerID);
    // The count goes ahead of the id and value pairs, as the reader loops by it.
    Saved_WriteI32(b, MemberCount());
    bool written = true;
    if (m_members) {
        m_members->ForEach([b, &written](std::int32_t id, RValue* cell) {
            // After a failed value the remaining variables are passed over. The buffer then holds
            // a partial record, and the false result tells the caller so.
            if (!written) return;
            Saved_WriteI32(b, id);
            written = RValue_WriteToBuffer(cell, b);
        });
    }
    return written;
}

// Fills an existing instance from a record. A failure after the first three fields returns false
// with the error set but leaves the fields read so far in place, so the instance is then a mix of
// old and new.
bool CInstance::Deserialise(IBuffer* buffer, bool joinObjectLists, std::string& error) {
    CSavedReader r(buffer, "saved instance");
    const std::int32_t id = r.I32();
    const std::uint32_t flags = r.U32();
    const std::int32_t objectIndex = r.I32();
    // Checked before the instance is touched: a record too short for these fields changes nothing.
    if (!r.Ok()) {
        error = r.Error();
        return false;
    }
    i_id = id;
    // The layer bit is taken from the live instance, not the record, because it describes where
    // this instance is now.
    m_Instflags = (flags & ~(eInstanceFlag_OnLayer | kMembershipFlags)) | (m_Instflags & eInstanceFlag_OnLayer);
    // The type sets mask, depth, sprite and its flag bits; the saved fields then overwrite them.
    // An index with no type (a type this build no longer has) leaves the instance without one.
    SetObjectIndex(objectIndex, joinObjectLists && !(m_Instflags & eInstanceFlag_Deactivated));
    i_lastImageNumber = -1;
    i_spriteindex = r.I32();
    // The order of the pointers is the order of reading and must follow the list in Serialise.
    for (float* f : {&i_imageindex, &i_imagespeed, &i_imagescalex, &i_imagescaley, &i_imageangle, &i_imagealpha})
        *f = r.F32();
    i_imageblend = r.U32();
    i_maskindex = r.I32();
    i_depth = r.F32();
    for (float* f : {&i_x, &i_y, &i_xstart, &i_ystart, &i_xprevious, &i_yprevious, &i_direction, &i_speed, &i_friction,
                     &i_gravitydir, &i_gravity, &i_hspeed, &i_vspeed, &i_bbox.left, &i_bbox.right, &i_bbox.top,
                     &i_bbox.bottom})
        *f = r.F32();
    // Sets or clears the bit, since the type applied above may have left it either way.
    if (r.Flag())
        m_Instflags |= eInstanceFlag_Persistent;
    else
        m_Instflags &= ~eInstanceFlag_Persistent;
    for (std::int32_t& t : i_timer) t = r.I32();
    // Each value is read in a statement of its own, which fixes the order of reading. When the
    // flag is false, a path record the instance already has is left alone.
    if (r.Flag()) {
        SetPathIndex(r.I32());
        SetPathPosition(r.F32());
        SetPathPositionPrevious(r.F32());
        SetPathSpeed(r.F32());
        SetPathScale(r.F32());
        SetPathOrientation(r.F32());
        SetPathEndAction(r.I32());
        SetPathXStart(r.F32());
        SetPathYStart(r.F32());
        SetTimelineIndex(r.I32());
        SetTimelinePrevPosition(r.F32());
        SetTimelinePosition(r.F32());
        SetTimelineSpeed(r.F32());
    }
    m_nLayerID = r.I32();
    const std::int32_t variables = r.Count("variables", kSavedVariableMin);
    // The check in the condition ends the loop at the first failed read, however large the count
    // claims to be.
    for (std::int32_t v = 0; v < variables && r.Ok(); ++v) {
        const std::int32_t varId = r.I32();
        if (!r.Ok()) break;
        RValue* slot = GetOrCreateSlot(varId);
        // The value is read straight from the buffer that the reader also uses, so ids and values
        // must be taken strictly in turn. The slot exists before its value is read and remains if
        // that read fails.
        if (!slot || !RValue_ReadFromBuffer(slot, buffer)) {
            r.Fail("variable " + std::to_string(varId) + " does not fit the saved instance");
            break;
        }
        // The instance now refers to an object it did not hold before, and the collector has to be
        // told of that link.
        if (RValue_KindHoldsReference(slot->kind) && (slot->kind & RVALUE_KIND_MASK) == eRValueKind_object)
            GC_WriteBarrier(this, slot->pObj);
    }
    // One check covers the reads since the header, because they are not tested one by one. The id
    // in the message is the one from the record.
    if (!r.Ok()) {
        error = "saved instance " + std::to_string(id) + ": " + r.Error();
        return false;
    }
    return true;
}
