/*
 * Plays and poses skeletons, one record per skeleton, and answers collision and point queries from
 * the resulting pose. Setters change the animation state, skin or attachments and, where needed,
 * mark the record dirty; Update then turns a frame number into animation time, applies it, places
 * the skeleton and rebuilds its polygons. Drawing and the tests read that result, so Update has to
 * come before them. A record points into shared skeleton data it does not own, which must outlive
 * it, but it owns its created attachments and holds a counted use of a script skin. The free
 * functions at the end create, copy, free and test records for the rest of the program.
 */
#include "zarnith/sprites/skeleton_instance.h"

#include <cmath>
#include <memory>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

SSkeletonDrawSettings g_SkeletonDrawSettings;
SSkeletonEvents g_SkeletonEvents;
SSkeletonTiming g_SkeletonTiming;

namespace {
constexpr std::int32_t kEventOther = 7;
constexpr std::int32_t kOtherAnimationUpdate = 58;
}  // namespace

// Outside layer mode the room's speed counts, or 30 with no room, and the sprite is ignored. In
// layer mode a sprite whose speed type is not 1 brings its own rate; otherwise the game speed is
// used.
float Skeleton_FrameRate(const CSprite* sprite) {
    if (!g_InstanceSettings.layerMode) return Run_Room ? static_cast<float>(Run_Room->m_speed) : 30.0f;
    if (sprite && sprite->m_playbackSpeedType != 1) return sprite->m_playbackSpeed;
    return static_cast<float>(g_SkeletonTiming.gameSpeed);
}

// Used for reading and setting a track's frame, where no sprite's own rate takes part. Layer mode
// cuts off the fraction, so 59.94 counts as 59.
float Skeleton_FrameRateWhole() {
    return g_InstanceSettings.layerMode ? std::trunc(static_cast<float>(g_SkeletonTiming.gameSpeed))
                                        : Skeleton_FrameRate(nullptr);
}

CSkeletonInstance::CSkeletonInstance(const zskel::SSkeletonData& data)
    : m_data(&data), m_skeleton(data), m_state(m_mixes) {
    // The listener captures this, so a record must stay at one address; Skeleton_Copy builds a new
    // record instead of copying members.
    m_state.listener = [this](zskel::eStateEvent type, const zskel::STrackEntry& entry, const zskel::SEvent* event) {
        OnAnimationEvent(type, entry, event);
    };
    // The skin goes in before the slots are reset, because the slots' setup attachments come from
    // it.
    m_skeleton.SetSkin(data.defaultSkin);
    m_skeleton.SetSlotsToSetupPose();
    if (!data.bones.empty()) {
        // Update overwrites the root bone's scale, so the scale from the data is kept here to
        // multiply the caller's scale each time.
        m_baseXScale = m_skeleton.Bones()[0].scaleX;
        m_baseYScale = m_skeleton.Bones()[0].scaleY;
    }
    if (!data.animations.empty()) {
        m_currentAnimation = data.animations.front().get();
        m_state.SetAnimation(0, m_currentAnimation, true);
    }
}

// Brings the pose to the given frame and placement. The instance is optional: with one, its
// animation update event runs on each call; without one, an unchanged pose returns early.
void CSkeletonInstance::Update(float frame, float x, float y, float xscale, float yscale, float angle,
                               CSprite* sprite, CInstance* instance) {
    if (m_skeleton.Bones().empty()) return;
    const float sx = xscale * m_baseXScale, sy = yscale * m_baseYScale;
    // The sign of the scale goes to the skeleton and its size to the root bone, so the two are
    // kept and compared apart.
    const float signX = sx < 0 ? -1.0f : 1.0f, signY = sy < 0 ? -1.0f : 1.0f;
    // Mirroring one axis reverses the sense of turning. Scales -1 and 1 with angle 30 give -30,
    // while -1 and -1 give 30 again.
    const float rot = (sx < 0) == (sy < 0) ? angle : -angle;
    zskel::SBone& root = m_skeleton.Bones()[0];
    // Compares with what the last update stored. Changes that are not among these values, such as
    // a new animation, have to set m_dirty to be noticed.
    const bool unchanged = !m_dirty && frame == m_lastFrame && x == m_skeleton.x && y == m_skeleton.y &&
                           std::fabs(sx) == root.scaleX && std::fabs(sy) == root.scaleY &&
                           signX == m_skeleton.scaleX && signY == m_skeleton.scaleY && rot == root.rotation;
    if (!unchanged) {
        if (!sprite && instance) sprite = Sprite_Data(instance->i_spriteindex);
        // Length of track 0 in frames, and 0 when it has no animation or one without duration.
        const float h = GetAnimationFrames(sprite, 0);
        const float duration = m_currentAnimation ? m_currentAnimation->duration : 0;
        if (h > 0) {
            float d = std::fmod(frame, h), e = std::fmod(m_lastFrame, h);
            if (m_dirty || e != d) {
                // The direction of this step, kept for the next update. A jump of half the length
                // or more could be a wrap either way, so it counts as no direction.
                const int direction = std::fabs(d - e) >= h / 2 ? 0 : (e < d ? 1 : (e > d ? -1 : 0));
                // Uses the direction of the update before, so it must run before m_playDirection
                // is replaced. With h = 30, going forward from 28 to 2 makes d 32 and the step 4
                // instead of -26.
                if (m_playDirection > 0 && e > d) d += h;
                if (m_playDirection < 0 && e < d) e += h;
                m_playDirection = direction;
                // With no direction known, a drop of nearly the whole length is still taken as a
                // forward wrap: h = 30 from 29.5 to 0.2 gives 30.2 - 29.5 = 0.7.
                const float step = (e - d >= h - 1 ? d + h : d) - e;
                // Frames become seconds: a step of 4 with h = 30 and a duration of 1 second
                // advances the state by about 0.133.
                m_state.Update(step / h * duration);
            }
        } else if (m_dirty) {
            // With no length there is nothing to divide by, so a fixed step is used, and only
            // after a change.
            m_state.Update(1);
        }
        // An animation writes just what it has keys for, so bones and slot colours go back to
        // setup first or old values would remain. Attachments are not reset here, which lets one
        // set by SetAttachment stay until an animation replaces it.
        m_skeleton.SetBonesToSetupPose();
        for (zskel::SSlot& slot : m_skeleton.Slots()) {
            slot.colour = slot.data->colour;
            slot.dark = slot.data->dark;
        }
        m_state.Apply(m_skeleton);
        // Placement is written after Apply so that it wins over root scale and rotation keyed by
        // the animation.
        m_lastFrame = frame;
        m_skeleton.x = x;
        m_skeleton.y = y;
        m_skeleton.scaleX = signX;
        m_skeleton.scaleY = signY;
        root.scaleX = std::fabs(sx);
        root.scaleY = std::fabs(sy);
        root.rotation = rot;
        m_dirty = false;
    } else if (!instance) {
        return;
    }
    // Runs before the world transform is computed, so changes the event makes to bones show in
    // this pose. That is also why an unchanged pose is recomputed when an instance is given.
    if (instance) Instance_PerformEvent(instance, instance, kEventOther, kOtherAnimationUpdate);
    m_skeleton.UpdateWorldTransform();
    m_bounds.Update(m_skeleton);
    // From here on GetBoundingBox may answer; before the first pose it refuses.
    m_posed = true;
}

// A null name means the first animation in the data. The result is true when a mix has begun;
// false covers both an unknown name, which changes nothing, and a change without a mix.
bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
    const zskel::SAnimation* animation =
        name ? m_data->FindAnimation(name) : (m_data->animations.empty() ? nullptr : m_data->animations[0].get());
    if (!animation) return false;
    EmptyUnmixedTrack(0, animation, instance);
    zskel::STrackEntry* entry = m_state.SetAnimation(0, animation, loop);
    m_currentAnimation = animation;
    // Without a mix the new animation counts from frame 0 and must be posed afresh. With a mix the
    // last frame is kept, so the next step continues from it.
    if (entry->mixDuration == 0) {
        m_lastFrame = 0;
        m_dirty = true;
        return false;
    }
    return true;
}

// Track 0 goes through SetAnimation, which also keeps m_currentAnimation. On other tracks a null
// or unknown name, or a negative track, changes nothing, and the result is false even on success.
bool CSkeletonInstance::SetAnimationExt(const char* name, int track, bool loop, CInstance* instance) {
    if (track == 0) return SetAnimation(name, loop, instance);
    const zskel::SAnimation* animation = name ? m_data->FindAnimation(name) : nullptr;
    if (!animation || track < 0) return false;
    EmptyUnmixedTrack(track, animation, instance);
    m_state.SetAnimation(track, animation, loop);
    return false;
}

// A change without a mix empties the track first; an instance that does not animate is moved
// on by a thousandth of a second so that the change shows without playing.
void CSkeletonInstance::EmptyUnmixedTrack(int track, const zskel::SAnimation* next, const CInstance* instance) {
    const zskel::STrackEntry* current = m_state.Track(track);
    // A track that plays nothing has nothing to empty, and a pair with a mix time must keep its
    // old animation to blend from.
    if (!current || !current->animation || m_mixes.GetMix(current->animation, next) != 0) return;
    m_state.SetEmptyAnimation(track, 0);
    if (instance && instance->i_imagespeed == 0) m_state.Update(0.001f);
}

// At a rate of 30, an animation of 1.5 seconds has 45 frames. The result need not be whole.
float CSkeletonInstance::GetAnimationFrames(const CSprite* sprite, int track) const {
    const zskel::STrackEntry* e = m_state.Track(track);
    if (!e || !e->animation) return 0;
    return Skeleton_FrameRate(sprite) * e->animation->duration;
}

// Track time goes on past the end of a loop, so it is wrapped: rate 30 and 2 seconds make 60
// frames, and a time of 2.5 seconds reads as 75 mod 60 = 15.
float CSkeletonInstance::GetFrame(int track) const {
    const zskel::STrackEntry* e = m_state.Track(track);
    const float rate = Skeleton_FrameRateWhole();
    if (!e || !e->animation || rate <= 0) return 0;
    const float length = rate * e->animation->duration;
    return length > 0 ? std::fmod(rate * e->trackTime, length) : 0;
}

// The reverse of GetFrame: at rate 30 with 60 frames, frame 75 wraps to 15 and sets the track to
// 0.5 seconds. A rate of 0 is refused because it divides.
void CSkeletonInstance::SetAnimationFrame(int track, float frame) {
    zskel::STrackEntry* e = m_state.Track(track);
    const float rate = Skeleton_FrameRateWhole();
    if (!e || !e->animation || rate <= 0) return;
    const float length = rate * e->animation->duration;
    e->trackTime = (length > 0 ? std::fmod(frame, length) : 0) / rate;
    // Track time is not among the values Update compares, so the change has to be marked.
    m_dirty = true;
}

// Gives an empty string instead of null, so that Draw can pass the result straight to strcmp.
const char* CSkeletonInstance::GetAnimationName(int track) const {
    const zskel::STrackEntry* e = m_state.Track(track);
    return e && e->animation ? e->animation->name.c_str() : "";
}

CSkeletonInstance::~CSkeletonInstance() { ReleaseSkinObject(); }

// Wraps a skin as a script object known to the collector. Records wearing it are counted apart,
// through Use and Release.
CSkeletonSkin::CSkeletonSkin(std::shared_ptr<zskel::SSkin> skin)
    : QVObjectBase(0, eRValueKind_unset), m_skin(std::move(skin)) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_SKELETONSKIN;
    m_className = "SkeletonSkin";
}

// The object deletes itself, so nothing may touch it after this call or after Free.
void CSkeletonSkin::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

void CSkeletonSkin::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

// The count says how many records wear the skin. The first use adds the object to the container
// and the last release removes it; a second wearer in between only moves the count from 1 to 2.
void CSkeletonSkin::Use() {
    if (m_useCount++ == 0) ObjectContainer_Add(this);
}

void CSkeletonSkin::Release() {
    // The check keeps an extra release from taking the count below 0.
    if (m_useCount > 0 && --m_useCount == 0) ObjectContainer_Remove(this);
}

void CSkeletonInstance::ReleaseSkinObject() {
    if (!m_skinObject) return;
    // The skeleton points into the skin object, so it lets go of the skin before the use is given
    // back.
    m_skeleton.SetSkin(nullptr);
    m_skinObject->Release();
    m_skinObject = nullptr;
}

// A null skin, or the one already worn, changes nothing. Otherwise the slots return to the setup
// pose, so attachments set by hand are lost.
void CSkeletonInstance::SetSkinObject(CSkeletonSkin* skin) {
    if (!skin || m_skeleton.Skin() == skin->m_skin.get()) return;
    ReleaseSkinObject();
    m_skinObject = skin;
    // The use is taken before the skeleton points into the skin, and ReleaseSkinObject gives it
    // back.
    skin->Use();
    m_skeleton.SetSkin(skin->m_skin.get());
    m_skeleton.SetSlotsToSetupPose();
}

// Merges the named skins in list order. Unknown names are reported and skipped, so the result can
// be an empty skin but not null.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& skins) const {
    auto skin = std::make_shared<zskel::SSkin>();
    skin->name = name ? name : "";
    for (const std::string& n : skins) {
        const zskel::SSkin* from = m_data->FindSkin(n);
        if (!from) {
            Console_Main().Output("Skin %s not found in skeleton\n", n.c_str());
            continue;
        }
        skin->Merge(*from);
    }
    return new CSkeletonSkin(std::move(skin));
}

void CSkeletonInstance::SetSkin(const char* name) {
    // Comes before the name check: a script skin is taken off first, so one with the same name as
    // the wanted skin cannot pass for it. An unknown name therefore still ends the use of a script
    // skin.
    ReleaseSkinObject();
    std::string wanted = name ? name : (m_data->defaultSkin ? m_data->defaultSkin->name : "");
    if (wanted.empty()) return;
    // Returning here spares the slots a reset when the skin does not change.
    if (m_skeleton.Skin() && m_skeleton.Skin()->name == wanted) return;
    const zskel::SSkin* skin = m_data->FindSkin(wanted);
    if (!skin) return;
    m_skeleton.SetSkin(skin);
    m_skeleton.SetSlotsToSetupPose();
}

const char* CSkeletonInstance::GetSkinName() const { return m_skeleton.Skin() ? m_skeleton.Skin()->name.c_str() : ""; }

// An unknown slot and a slot that shows nothing both give an empty string.
std::string CSkeletonInstance::GetAttachment(const char* slot) const {
    const int index = m_data->FindSlot(slot ? slot : "");
    if (index < 0) return {};
    const zskel::SAttachment* a = m_skeleton.Slots()[static_cast<std::size_t>(index)].attachment;
    return a ? a->name : std::string();
}

// SetAttachment uses the worn skin without checking it, so a skeleton without one must be turned
// away here.
bool CSkeletonInstance::CanSetAttachment(const char* slot, const char* name) const {
    if (m_skeleton.Bones().empty()) {
        Console_Main().Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                              name ? name : "", slot ? slot : "");
        return false;
    }
    if (!m_skeleton.Skin()) {
        Console_Main().Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                              name ? name : "", slot ? slot : "");
        return false;
    }
    return true;
}

void CSkeletonInstance::SetAttachment(const char* slot, const char* name) {
    if (!CanSetAttachment(slot, name)) return;
    const int index = m_data->FindSlot(slot ? slot : "");
    if (index < 0) return;
    zskel::SSlot& s = m_skeleton.Slots()[static_cast<std::size_t>(index)];
    // A null name clears the slot; an unknown name, further down, leaves it as it was.
    if (!name) {
        s.attachment = nullptr;
        return;
    }
    // The worn skin comes first, then the data's skins in order, then created attachments. A
    // created attachment is thus reached when no skin has that name for this slot.
    const zskel::SAttachment* found = m_skeleton.Skin()->Get(index, name);
    for (std::size_t i = 0; !found && i < m_data->skins.size(); ++i) found = m_data->skins[i]->Get(index, name);
    if (!found) found = FindCreated(name);
    if (found) s.attachment = found;
}

// Answers with the caller's own name pointer when the attachment exists and null when it does not,
// so the result lives as long as the argument.
const char* CSkeletonInstance::FindAttachment(const char* slot, const char* name) const {
    if (!name) return nullptr;
    const int index = m_data->FindSlot(slot ? slot : "");
    for (const auto& skin : m_data->skins)
        if (skin->Get(index, name)) return name;
    return FindCreated(name) ? name : nullptr;
}

// Builds a region attachment from one frame of a sprite and keeps it in this record. No slot shows
// it until SetAttachment names it.
void CSkeletonInstance::CreateAttachment(const char* name, CSprite* sprite, int frame, float x, float y,
                                         float xscale, float yscale, float rotation, std::uint32_t colour,
                                         float alpha) {
    if (!sprite || !sprite->m_tpe || sprite->m_numFrames <= 0) {
        Console_Main().Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                              sprite && sprite->m_name ? sprite->m_name : "");
        return;
    }
    const int count = sprite->m_numFrames;
    // The frame wraps in both directions: with 4 frames, 9 gives 1 and -1 gives 3.
    const STexturePageEntry* e = sprite->m_tpe[((frame % count) + count) % count];
    const STexturePage* page = e ? Texture_Get(e->texture) : nullptr;
    if (!page) return;
    // A cropped frame is reported but still used, at its cropped size.
    if (e->w != e->ow || e->h != e->oh)
        Console_Main().Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              sprite->m_name ? sprite->m_name : "");
    auto a = std::make_shared<zskel::SAttachment>();
    a->type = zskel::eAttachmentType::Region;
    a->name = a->path = name ? name : "";
    a->texture = e->texture;
    // Page pixels become texture coordinates: x = 64 and w = 32 with a texel width of 1/256 give
    // 0.25 and 0.375.
    const float u = e->x * page->texelWidth, v = e->y * page->texelHeight;
    const float u2 = (e->x + e->w) * page->texelWidth, v2 = (e->y + e->h) * page->texelHeight;
    // The corners run (u, v2), (u, v), (u2, v), (u2, v2), going round the quad as the two
    // triangles of the draw code expect.
    const float us[4] = {u, u, u2, u2}, vs[4] = {v2, v, v, v2};
    for (int i = 0; i < 4; ++i) {
        a->uvs[i * 2] = us[i];
        a->uvs[i * 2 + 1] = vs[i];
    }
    a->width = e->w;
    a->height = e->h;
    a->x = x - e->xoffset;
    a->y = y - e->yoffset;
    a->scaleX = xscale;
    a->scaleY = yscale;
    a->rotation = rotation;
    a->colour = zskel::SColour{static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                               static_cast<float>(colour >> 16 & 0xFF) / 255.0f, alpha};
    // Called once size, place, scale and rotation are all filled in.
    a->UpdateOffsets();
    // Slots hold plain pointers to attachments. Each attachment is allocated on its own, so growth
    // of the list does not move it.
    m_created.push_back(std::move(a));
}

// Collects the times of the named event, in frames. The list is cleared first, and each way of
// finding nothing has its own warning and returns false.
bool CSkeletonInstance::GetEventFrames(const char* animation, const char* event, std::vector<float>& frames) const {
    frames.clear();
    const char* name = animation ? animation : "";
    const zskel::SAnimation* a = m_data->FindAnimation(name);
    if (!a) {
        Console_Main().Output("WARNING: Could not find animation \"%s\"\n", name);
        return false;
    }
    if (!a->HasTimelines()) {
        Console_Main().Output("WARNING: Animation \"%s\" has no timelines\n", name);
        return false;
    }
    if (a->events.empty()) {
        Console_Main().Output("WARNING: Could not find any events in animation \"%s\"\n", name);
        return false;
    }
    const float rate = Skeleton_FrameRate(nullptr);
    // An event at 0.5 seconds gives 15 at a rate of 30. Frames are not rounded, and a null event
    // name matches as an empty one.
    for (const zskel::SEvent& e : a->events)
        if (e.data && e.data->name == (event ? event : "")) frames.push_back(rate * e.time);
    if (frames.empty()) {
        Console_Main().Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                              event ? event : "", name);
        return false;
    }
    return true;
}

// Gives the box of the last pose. On false the four outputs are left untouched.
bool CSkeletonInstance::GetBoundingBox(float* left, float* top, float* right, float* bottom) const {
    if (!m_posed || m_bounds.polygons.empty()) return false;
    *left = m_bounds.minX;
    *top = m_bounds.minY;
    *right = m_bounds.maxX;
    *bottom = m_bounds.maxY;
    return true;
}

void CSkeletonInstance::OnAnimationEvent(zskel::eStateEvent type, const zskel::STrackEntry& entry,
                                         const zskel::SEvent* event) {
    // Start, end and other state changes are dropped. An event also needs a current instance to be
    // sent to.
    if (type != zskel::eStateEvent::Event || !event || !event->data || !g_CurrentInstance) return;
    if (!g_SkeletonEvents.dispatch) return;
    // The event's own string wins; an empty one falls back to the string in the event's data.
    const std::string& text = !event->stringValue.empty() ? event->stringValue : event->data->stringValue;
    g_SkeletonEvents.dispatch(g_CurrentInstance, event->data->name.c_str(), entry.track, event->intValue,
                              event->floatValue, text.c_str());
}

// The first match wins, so of two created attachments with one name the older is found.
const zskel::SAttachment* CSkeletonInstance::FindCreated(const std::string& name) const {
    for (const auto& a : m_created)
        if (a->name == name) return a.get();
    return nullptr;
}

namespace {

// Strictly inside a convex outline of either winding: every edge turns the same way to the point.
bool InsideConvex(const float* v, std::size_t n, float px, float py) {
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        // For an edge from (0,0) to (10,0), the point (5,5) gives 10 * 5 = 50 and the point (5,-1)
        // gives -10, so the sign tells the side.
        const float cross = (v[j * 2] - v[i * 2]) * (py - v[i * 2 + 1]) - (v[j * 2 + 1] - v[i * 2 + 1]) * (px - v[i * 2]);
        const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        // A zero means the point lies on the edge or on its extension, which counts as outside.
        if (s == 0 || (sign != 0 && s != sign)) return false;
        sign = s;
    }
    return n >= 3;
}

// The world buffer is handed in so that one vector serves a whole run of slots; its old content
// does not matter.
bool AttachmentHolds(const zskel::CSkeleton& skeleton, const zskel::SSlot& slot, float px, float py,
                     std::vector<float>& world) {
    const zskel::SAttachment* a = slot.attachment;
    if (!a) return false;
    switch (a->type) {
        case zskel::eAttachmentType::Region:
            skeleton.WorldVertices(slot, world);
            return InsideConvex(world.data(), 4, px, py);
        case zskel::eAttachmentType::BoundingBox:
            skeleton.WorldVertices(slot, world);
            return InsideConvex(world.data(), world.size() / 2, px, py);
        case zskel::eAttachmentType::Mesh: {
            skeleton.WorldVertices(slot, world);
            // A mesh may have any shape, so it is tested triangle by triangle, each of which is
            // convex.
            for (std::size_t t = 0; t + 2 < a->triangles.size(); t += 3) {
                const float tri[6] = {world[a->triangles[t] * 2u], world[a->triangles[t] * 2u + 1],
                                      world[a->triangles[t + 1] * 2u], world[a->triangles[t + 1] * 2u + 1],
                                      world[a->triangles[t + 2] * 2u], world[a->triangles[t + 2] * 2u + 1]};
                if (InsideConvex(tri, 3, px, py)) return true;
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace

// Names the slots under a point, topmost first. On an instance's own record the given animation
// and skin stay set, and null leaves them as they are; on a temporary, null means the first
// animation and the default skin.
void CSkeletonSprite::FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame,
                                       float x, float y, float xscale, float yscale, float angle, float px, float py,
                                       std::vector<std::string>& names) {
    names.clear();
    if (!IsValid()) return;
    std::unique_ptr<CSkeletonInstance> temporary;
    CSkeletonInstance* s = instance ? instance->GetSkeletonInstance() : nullptr;
    if (s) {
        if (animation) s->SetAnimation(animation, true, nullptr);
        if (skin) s->SetSkin(skin);
    } else {
        temporary = std::make_unique<CSkeletonInstance>(m_data);
        s = temporary.get();
        s->SetAnimation(animation, true, nullptr);
        s->SetSkin(skin);
    }
    s->Update(frame, x, y, xscale, yscale, angle, nullptr, instance);
    std::vector<float> world;
    const auto& order = s->m_skeleton.DrawOrder();
    // Slots drawn last lie on top, so the draw order is walked backwards.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const zskel::SSlot& slot = s->m_skeleton.Slots()[static_cast<std::size_t>(*it)];
        if (AttachmentHolds(s->m_skeleton, slot, px, py, world)) names.push_back(slot.data->name);
    }
}

namespace {

// Poses the instance's skeleton for its frame and placement.
CSkeletonInstance* Posed(const CInstance* constInstance) {
    // Update runs the instance's event and so needs it without const. The collision tests can
    // therefore run script code.
    auto* instance = const_cast<CInstance*>(constInstance);
    CSkeletonInstance* s = instance->GetSkeletonInstance();
    if (!s) return nullptr;
    s->Update(instance->i_imageindex, instance->i_x, instance->i_y, instance->i_imagescalex, instance->i_imagescaley,
              instance->i_imageangle, Sprite_Data(instance->i_spriteindex), instance);
    return s;
}

bool SegmentHitsPolygons(const zskel::SBounds& b, float x1, float y1, float x2, float y2) {
    // The queries answer with an index, so 0 is a hit and a negative value is a miss.
    return b.IntersectsSegment(x1, y1, x2, y2) >= 0;
}

// The diagonal or an edge crossing a polygon, or the rectangle inside one. A polygon wholly
// inside the rectangle that the diagonal misses crosses nothing and does not hit it.
bool RectangleHits(const zskel::SBounds& b, float l, float t, float r, float bt) {
    return SegmentHitsPolygons(b, l, t, r, bt) || SegmentHitsPolygons(b, l, t, r, t) ||
           SegmentHitsPolygons(b, r, t, r, bt) || SegmentHitsPolygons(b, r, bt, l, bt) ||
           SegmentHitsPolygons(b, l, bt, l, t) || b.ContainsPoint(l, t) >= 0;
}

// Whole pixels from the overlap of the polygons' box and the ellipse's, sampled like a mask: a
// pixel inside the ellipse that the posed box covers (through the instance's scale and angle)
// and a polygon holds.
bool EllipseHits(const zskel::SBounds& b, const CSkeletonInstance& s, const CInstance& pose, float x1, float y1,
                 float x2, float y2) {
    const float fromX = std::fmax(b.minX, x1), toX = std::fmin(b.maxX, x2);
    const float fromY = std::fmax(b.minY, y1), toY = std::fmin(b.maxY, y2);
    // Written as a negated comparison so that a NaN bound also counts as no overlap.
    if (b.polygons.empty() || !(fromX <= toX) || !(fromY <= toY)) return false;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const float w = b.maxX - b.minX, h = b.maxY - b.minY;
    const float sx = pose.i_imagescalex, sy = pose.i_imagescaley;
    // Without scale or rotation the pixel's place in the box is a plain offset. Otherwise it is
    // turned back by the angle and divided by the scale.
    const bool plain = sx == 1 && sy == 1 && std::fabs(pose.i_imageangle) < 0.0001f;
    const float a = -pose.i_imageangle * 3.1415927f / 180.0f;
    const float sine = std::sin(a), cosine = std::cos(a);
    const float left = std::trunc(b.minX - 0.5f), top = std::trunc(b.minY - 0.5f);
    for (int i = static_cast<int>(fromX); i <= static_cast<int>(toX); ++i)
        for (int j = static_cast<int>(fromY); j <= static_cast<int>(toY); ++j) {
            const float px = static_cast<float>(i), py = static_cast<float>(j);
            const float ex = (px - cx) / rx, ey = (py - cy) / ry;
            // Distance in units of the radii: with centre 10 and radius 4, x = 13 gives 0.75,
            // which squared adds 0.5625 of the 1 allowed.
            if (ex * ex + ey * ey > 1) continue;
            float u = px - left, v = py - top;
            if (!plain) {
                const float dx = px - pose.i_x, dy = py - pose.i_y;
                u = std::floor((dy * sine + dx * cosine) / sx + (s.m_skeleton.x - b.minX));
                v = std::floor((dy * cosine - dx * sine) / sy + (s.m_skeleton.y - b.minY));
            }
            if (!(u >= 0 && u < w && v >= 0 && v < h)) continue;
            // The polygon test comes last because it costs more than the ellipse and box checks
            // before it.
            if (b.ContainsPoint(px, py) >= 0) return true;
        }
    return false;
}

bool PolygonsHit(const zskel::SBounds& a, const zskel::SBounds& b) {
    for (const auto& p : a.polygons) {
        const std::size_t n = p.vertices.size() / 2;
        // Starting j at the last corner includes the closing edge. With no corners j wraps round,
        // but the loop does not run.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++)
            if (SegmentHitsPolygons(b, p.vertices[j * 2], p.vertices[j * 2 + 1], p.vertices[i * 2],
                                    p.vertices[i * 2 + 1]))
                return true;
        // Polygons whose edges do not cross can still lie one inside the other, and then any one
        // corner shows it. The loop below tests the opposite nesting.
        if (n > 0 && b.ContainsPoint(p.vertices[0], p.vertices[1]) >= 0) return true;
    }
    for (const auto& p : b.polygons)
        if (!p.vertices.empty() && a.ContainsPoint(p.vertices[0], p.vertices[1]) >= 0) return true;
    return false;
}

// A sprite instance against the posed polygons: a pixel of the overlap of the polygons' box and
// the instance's box counts when the instance's mask (none: every pixel) has it set and a polygon
// holds it.
bool MaskHits(const zskel::SBounds& b, const CInstance& other) {
    // A mask sprite set on the instance takes the place of its drawn sprite.
    const CSprite* sprite = Sprite_Data(other.i_maskindex >= 0 ? other.i_maskindex : other.i_spriteindex);
    if (!sprite || sprite->m_numFrames <= 0 || b.polygons.empty()) return false;
    const float sx = other.i_imagescalex, sy = other.i_imagescaley;
    if (sx == 0 || sy == 0) return false;  // a sprite of no size holds no pixel
    const std::uint8_t* mask = sprite->GetMaskForFrame(static_cast<int>(other.i_imageindex));
    const float a = -other.i_imageangle * 3.1415927f / 180.0f;
    const float sine = std::sin(a), cosine = std::cos(a);
    const SInstanceBBox& box = other.i_bbox;
    const float fromX = std::fmax(b.minX, box.left), toX = std::fmin(b.maxX, box.right);
    const float fromY = std::fmax(b.minY, box.top), toY = std::fmin(b.maxY, box.bottom);
    if (!(fromX <= toX) || !(fromY <= toY)) return false;
    const int left = static_cast<int>(fromX), right = static_cast<int>(toX);
    const int top = static_cast<int>(fromY), bottom = static_cast<int>(toY);
    for (int i = left; i <= right; ++i)
        for (int j = top; j <= bottom; ++j) {
            // Turns the pixel back about the instance's position, undoes the scale and adds the
            // origin to reach mask coordinates. At angle 90 and scale 1, a pixel 10 above the
            // position (dx 0, dy -10) lands 10 to the right of the origin.
            const float dx = static_cast<float>(i) - other.i_x, dy = static_cast<float>(j) - other.i_y;
            const float fx = (dy * sine + dx * cosine) / sx + static_cast<float>(sprite->m_xOrigin);
            const float fy = (dy * cosine - dx * sine) / sy + static_cast<float>(sprite->m_yOrigin);
            // The lower bound is -1 because the cast below drops the fraction toward 0: -0.4
            // becomes column 0.
            if (!(fx > -1 && fy > -1 && fx < static_cast<float>(sprite->m_width) &&
                  fy < static_cast<float>(sprite->m_height)))
                continue;
            const int mx = static_cast<int>(fx), my = static_cast<int>(fy);
            const bool held = b.ContainsPoint(static_cast<float>(i), static_cast<float>(j)) >= 0;
            if (held && sprite->MaskHasPixel(mx, my, mask)) return true;
        }
    return false;
}

}  // namespace

// Gives null for a sprite without a valid skeleton. The caller owns the record, which
// Skeleton_Free deletes, and the sprite's data must outlive it.
CSkeletonInstance* Skeleton_Create(std::int32_t sprite) {
    const CSprite* s = Sprite_Data(sprite);
    if (!s || !s->m_skeleton || !s->m_skeleton->IsValid()) return nullptr;
    return new CSkeletonInstance(s->m_skeleton->m_data);
}

// The order matters: the skin resets the slots, so it comes before the attachments, and created
// attachments come before the slots that look them up by name.
CSkeletonInstance* Skeleton_Copy(const CSkeletonInstance* other) {
    if (!other) return nullptr;
    auto* copy = new CSkeletonInstance(*other->m_data);
    // The mixes are copied further down, so this change does not blend out of the animation the
    // constructor started.
    if (const zskel::STrackEntry* e = other->m_state.Track(0); e && e->animation)
        copy->SetAnimation(e->animation->name.c_str(), true, nullptr);
    if (other->m_skinObject)
        copy->SetSkinObject(other->m_skinObject);
    else
        copy->SetSkin(other->GetSkinName()[0] ? other->GetSkinName() : nullptr);
    // The copy makes its own of each attachment the other created: each record owns what it made.
    for (const auto& made : other->m_created) copy->m_created.push_back(std::make_shared<zskel::SAttachment>(*made));
    // Only slots showing something are set, by name: a slot the other cleared keeps the setup
    // pose of the copy's skin.
    for (const zskel::SSlot& slot : other->m_skeleton.Slots())
        if (slot.attachment) copy->SetAttachment(slot.data->name.c_str(), slot.attachment->name.c_str());
    for (const auto& [pair, seconds] : other->m_mixes.Mixes()) copy->m_mixes.SetMix(pair.first, pair.second, seconds);
    copy->m_drawCollision = other->m_drawCollision;
    // The copy is posed at once, even when the other's x is 0.
    copy->m_dirty = true;
    const zskel::CSkeleton& pose = other->m_skeleton;
    const float rootX = pose.Bones().empty() ? 1 : pose.Bones()[0].scaleX;
    const float rootY = pose.Bones().empty() ? 1 : pose.Bones()[0].scaleY;
    const float rotation = pose.Bones().empty() ? 0 : pose.Bones()[0].rotation;
    copy->Update(other->m_lastFrame, pose.x, pose.y, rootX, rootY, rotation, nullptr, nullptr);
    // The pose above is set-up and not playback, so the copy's next update starts with no
    // direction and nothing left to redo.
    copy->m_playDirection = 0;
    copy->m_dirty = false;
    return copy;
}

// The destructor gives back the use of a script skin. Null is accepted.
void Skeleton_Free(CSkeletonInstance* skeleton) { delete skeleton; }

float Skeleton_AnimationFrames(CSkeletonInstance* skeleton, std::int32_t sprite) {
    return skeleton ? skeleton->GetAnimationFrames(Sprite_Data(sprite), 0) : 0;
}

// Update measures its next step from m_lastFrame, so this shifts where that step starts. The
// fraction is cut off: 7 with factor 0.5 becomes 3.
void Skeleton_ScaleFrame(CSkeletonInstance* skeleton, float factor) {
    if (skeleton) skeleton->m_lastFrame = std::trunc(skeleton->m_lastFrame * factor);
}

// Fills the box from the polygons and returns false, leaving it untouched, when there are none to
// use.
bool Skeleton_Box(CSkeletonInstance* skeleton, const CInstance* constInstance, SInstanceBBox* out) {
    auto* instance = const_cast<CInstance*>(constInstance);
    CSkeletonInstance* s = skeleton ? skeleton : instance->GetSkeletonInstance();
    float l = 0, t = 0, r = 0, b = 0;
    // Until a pose has shown polygons (a draw or a collision test) the instance keeps its
    // ordinary box. The box is posed without the instance: computing it runs none of its events.
    if (!s || !s->GetBoundingBox(&l, &t, &r, &b)) return false;
    s->Update(instance->i_imageindex, instance->i_x, instance->i_y, instance->i_imagescalex,
              instance->i_imagescaley, instance->i_imageangle,
              g_CurrentInstance ? Sprite_Data(g_CurrentInstance->i_spriteindex) : nullptr, nullptr);
    // Read again because the first call saw the pose before this update.
    if (!s->GetBoundingBox(&l, &t, &r, &b)) return false;
    // Halves go up, below 0 too: -3.5 gives -3.
    *out = SInstanceBBox{std::trunc(l + 0.5f), std::trunc(t + 0.5f), std::trunc(r + 0.5f), std::trunc(b + 0.5f)};
    return true;
}

// The meaning of f depends on the test: x and y for a point, two corners or ends for rectangle,
// line and ellipse, and unused for an instance. An instance without a skeleton record hits
// nothing.
bool Skeleton_Collide(const CInstance* instance, eSkeletonTest test, const float* f, const CInstance* other) {
    CSkeletonInstance* s = Posed(instance);
    if (!s) return false;
    const zskel::SBounds& b = s->m_bounds;
    switch (test) {
        case eSkeletonTest_Point:
            // The box check is cheap and spares most misses the polygon test.
            return b.AabbContains(f[0], f[1]) && b.ContainsPoint(f[0], f[1]) >= 0;
        case eSkeletonTest_Rectangle:
            return RectangleHits(b, f[0], f[1], f[2], f[3]);
        case eSkeletonTest_Line:
            // A line wholly inside a polygon crosses no edge, so its start point is tested as
            // well.
            return SegmentHitsPolygons(b, f[0], f[1], f[2], f[3]) || b.ContainsPoint(f[0], f[1]) >= 0;
        case eSkeletonTest_Ellipse:
            return EllipseHits(b, *s, *instance, f[0], f[1], f[2], f[3]);
        case eSkeletonTest_Instance: {
            if (!other) return false;
            // Two skeletons are compared polygon against polygon, after the other one is posed
            // too; a plain sprite goes by its mask.
            if (other->m_pSkeletonInstance) {
                CSkeletonInstance* o = Posed(other);
                return o && PolygonsHit(b, o->m_bounds);
            }
            return MaskHits(b, *other);
        }
    }
    return false;
}
