/*
 * Poses a skeleton in a y-down world and answers hit tests against its bounding boxes. Setup data
 * fills the bones' local values; UpdateWorldTransform turns these into world matrices, parents
 * first, then runs the active constraints in sorted order. IK and local transform constraints edit
 * local values and rebuild matrices from them, while world transform and path constraints edit the
 * matrices directly; both then carry the change down with UpdateDescendants. Afterwards the local
 * values are put back and the constrained matrices stay. SBounds::Update reads those matrices
 * through WorldVertices, so it must be rerun after the pose changes.
 */
#include <algorithm>
#include <cmath>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {
constexpr float kDegRad = 3.14159265358979f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979f;
// Brings an angle into -180 to 180 by taking off whole turns, so that a mix moves the short way
// round: 350 becomes -10 and 190 becomes -170. Exactly 180 comes out as -180, because std::round
// rounds halves away from zero.
float Wrap(float degrees) { return degrees - std::round(degrees / 360) * 360; }
}  // namespace

// The world matrix holds the bone's x axis in the column (a, c) and its y axis in (b, d). Rotation
// is the direction of a column and scale is its length, so a mirrored axis shows up in the
// rotation and not as a negative scale.
float SBone::WorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
float SBone::WorldRotationY() const { return std::atan2(d, b) * kRadDeg; }
float SBone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float SBone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

// Inverts LocalToWorld by the 2x2 determinant. With a = d = 2, b = c = 0 and the origin at (10,
// 0), the world point (14, 6) gives (2, 3).
void SBone::WorldToLocal(float wx, float wy, float& lx, float& ly) const {
    const float det = a * d - b * c;
    // A bone flattened to a line or a point has no inverse; its local point is taken as (0, 0)
    // instead of dividing by zero.
    if (det == 0) {
        lx = ly = 0;
        return;
    }
    const float inv = 1.0f / det;
    const float dx = wx - worldX, dy = wy - worldY;
    lx = (dx * d - dy * b) * inv;
    ly = (dy * a - dx * c) * inv;
}

void SBone::LocalToWorld(float lx, float ly, float& wx, float& wy) const {
    wx = lx * a + ly * b + worldX;
    wy = lx * c + ly * d + worldY;
}

// Keeps a pointer to data, and the bones and slots point at its elements, so data must outlive the
// skeleton and its lists must stay where they are in memory.
CSkeleton::CSkeleton(const SSkeletonData& data) : m_data(&data) {
    for (const SBoneData& b : data.bones) {
        SBone bone;
        bone.data = &b;
        bone.parent = b.parent;
        m_bones.push_back(bone);
    }
    // Children grouped by parent (counted, then placed), so that a bone's descendants are reached
    // without walking the bones that are not.
    m_childStart.assign(m_bones.size() + 1, 0);
    // Counts go one place to the right, so the running sum below turns them into start offsets.
    // Parents -1, 0, 0, 1 give starts 0, 2, 3, 3, 3 and children 1, 2, 3: bone 0 owns entries 0
    // and 1, bone 1 owns entry 2.
    for (const SBone& b : m_bones)
        if (b.parent >= 0) ++m_childStart[static_cast<std::size_t>(b.parent) + 1];
    for (std::size_t i = 1; i < m_childStart.size(); ++i) m_childStart[i] += m_childStart[i - 1];
    m_children.resize(static_cast<std::size_t>(m_childStart.back()));
    // A copy of the starts serves as the write cursors, since m_childStart itself must keep its
    // values for UpdateDescendants.
    std::vector<int> placed(m_childStart.begin(), m_childStart.end() - 1);
    for (std::size_t i = 0; i < m_bones.size(); ++i)
        if (const int p = m_bones[i].parent; p >= 0)
            m_children[static_cast<std::size_t>(placed[static_cast<std::size_t>(p)]++)] = static_cast<int>(i);
    for (const SSlotData& s : data.slots) {
        SSlot slot;
        slot.data = &s;
        m_slots.push_back(slot);
    }
    // Kind 0 is IK, 1 is transform and 2 is path; index points into the data list of that kind.
    // Constraints that need a skin begin inactive, and SetSkin decides on them again.
    auto add = [&](int kind, const auto& list) {
        for (std::size_t i = 0; i < list.size(); ++i)
            m_constraints.push_back({kind, static_cast<int>(i), !list[i].skinRequired});
    };
    add(0, data.ikConstraints);
    add(1, data.transformConstraints);
    add(2, data.pathConstraints);
    auto order = [&](const SConstraintRef& c) {
        const auto i = static_cast<std::size_t>(c.index);
        return c.kind == 0 ? data.ikConstraints[i].order
                           : c.kind == 1 ? data.transformConstraints[i].order : data.pathConstraints[i].order;
    };
    // The sort is stable, so constraints with equal order keep the sequence they were added in:
    // IK, then transform, then path.
    std::stable_sort(m_constraints.begin(), m_constraints.end(),
                     [&](const auto& l, const auto& r) { return order(l) < order(r); });
    // The state lists must have their size before SetBonesToSetupPose, which loops over their
    // length to fill them.
    m_ik.resize(data.ikConstraints.size());
    m_transform.resize(data.transformConstraints.size());
    m_path.resize(data.pathConstraints.size());
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

// Resets the local values and the constraint states such as mixes. World matrices are left as they
// were until UpdateWorldTransform runs.
void CSkeleton::SetBonesToSetupPose() {
    for (SBone& b : m_bones) {
        b.x = b.data->x;
        b.y = b.data->y;
        b.rotation = b.data->rotation;
        b.scaleX = b.data->scaleX;
        b.scaleY = b.data->scaleY;
        b.shearX = b.data->shearX;
        b.shearY = b.data->shearY;
    }
    for (std::size_t i = 0; i < m_ik.size(); ++i) m_ik[i] = m_data->ikConstraints[i].setup;
    for (std::size_t i = 0; i < m_transform.size(); ++i) m_transform[i] = m_data->transformConstraints[i].setup;
    for (std::size_t i = 0; i < m_path.size(); ++i) m_path[i] = m_data->pathConstraints[i].setup;
}

// Attachments are looked up through the current skin, so the result depends on which skin is set
// at the time of the call. The draw order goes back to slot order.
void CSkeleton::SetSlotsToSetupPose() {
    for (SSlot& s : m_slots) {
        s.colour = s.data->colour;
        s.dark = s.data->dark;
        s.attachment = s.data->attachment.empty() ? nullptr : GetAttachment(s.data->index, s.data->attachment);
        // With no deform values left, WorldVertices uses the attachment's own vertices.
        s.deform.clear();
    }
    m_drawOrder.resize(m_slots.size());
    for (std::size_t i = 0; i < m_drawOrder.size(); ++i) m_drawOrder[i] = static_cast<int>(i);
}

void CSkeleton::SetSkin(const SSkin* skin) {
    // Slots showing the default skin's attachment take the new skin's one of the same name.
    if (skin && m_skin) {
        for (SSlot& s : m_slots) {
            if (!s.attachment) continue;
            // A slot whose attachment name the new skin lacks keeps what it shows.
            if (const SAttachment* a = skin->Get(s.data->index, s.attachment->name)) s.attachment = a;
        }
    }
    m_skin = skin;
    for (SConstraintRef& c : m_constraints) {
        const auto i = static_cast<std::size_t>(c.index);
        const bool required = c.kind == 0   ? m_data->ikConstraints[i].skinRequired
                              : c.kind == 1 ? m_data->transformConstraints[i].skinRequired
                                            : m_data->pathConstraints[i].skinRequired;
        const std::vector<int>* listed = !skin      ? nullptr
                                         : c.kind == 0 ? &skin->ikConstraints
                                         : c.kind == 1 ? &skin->transformConstraints
                                                       : &skin->pathConstraints;
        // A constraint that needs a skin runs just when the new skin lists its index. A null skin
        // lists nothing, so it switches those constraints off; the others stay active whatever the
        // skin.
        c.active = !required || (listed && std::find(listed->begin(), listed->end(), c.index) != listed->end());
    }
}

// The current skin wins and the default skin fills the gaps; the result is null when neither has
// the name.
const SAttachment* CSkeleton::GetAttachment(int slot, const std::string& name) const {
    if (m_skin)
        if (const SAttachment* a = m_skin->Get(slot, name)) return a;
    if (m_data->defaultSkin) return m_data->defaultSkin->Get(slot, name);
    return nullptr;
}

// Rebuilds the world matrix of one bone from its local values, overwriting whatever a constraint
// wrote there directly. The parent's matrix must already be up to date.
void CSkeleton::UpdateBone(SBone& b, float rotation) {
    // y-down: the root's vertical axis is flipped, so positive angles turn clockwise on screen.
    const float sx = scaleX, sy = -scaleY;
    // The two axes get separate angles: shearX tilts the x axis and shearY the y axis, which
    // stands 90 degrees on from the rotation when unsheared.
    const float rx = (rotation + b.shearX) * kDegRad, ry = (rotation + 90 + b.shearY) * kDegRad;
    const float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
    const float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
    if (b.parent < 0) {
        b.a = la * sx;
        b.b = lb * sx;
        b.c = lc * sy;
        b.d = ld * sy;
        b.worldX = b.x * sx + x;
        b.worldY = b.y * sy + y;
        return;
    }
    const SBone& p = m_bones[static_cast<std::size_t>(b.parent)];
    // The position goes through the parent's full matrix in each transform mode; the mode affects
    // the four axis values alone.
    b.worldX = p.a * b.x + p.b * b.y + p.worldX;
    b.worldY = p.c * b.x + p.d * b.y + p.worldY;
    switch (b.data->mode) {
        // The axes ignore the parent and take the skeleton's scale and flip, just as a root's do.
        case eTransformMode::OnlyTranslation:
            b.a = la * sx;
            b.b = lb * sx;
            b.c = lc * sy;
            b.d = ld * sy;
            break;
        case eTransformMode::NoScale:
        case eTransformMode::NoScaleOrReflection: {
            // The parent's rotation without its scale.
            const float ps = std::sqrt(p.a * p.a + p.c * p.c);
            // A parent whose x axis has no length gives no direction to divide out, so it counts
            // as unrotated: (1, 0).
            const float pa = ps > 0 ? p.a / ps : 1, pc = ps > 0 ? p.c / ps : 0;
            const float pb = -pc * (sy / std::fabs(sy)) * (sx / std::fabs(sx)), pd = pa;
            b.a = pa * la + pb * lc;
            b.b = pa * lb + pb * ld;
            b.c = pc * la + pd * lc;
            b.d = pc * lb + pd * ld;
            break;
        }
        case eTransformMode::NoRotationOrReflection: {
            // The parent's scale without its rotation.
            b.a = la * p.WorldScaleX() * (sx < 0 ? -1.0f : 1.0f);
            b.b = lb * p.WorldScaleY() * (sx < 0 ? -1.0f : 1.0f);
            // sy is negative for a positive scaleY, so the bottom row is negated here to match the
            // flip that a root gets.
            b.c = lc * p.WorldScaleX() * (sy < 0 ? -1.0f : 1.0f);
            b.d = ld * p.WorldScaleY() * (sy < 0 ? -1.0f : 1.0f);
            break;
        }
        case eTransformMode::Normal:
            b.a = p.a * la + p.b * lc;
            b.b = p.a * lb + p.b * ld;
            b.c = p.c * la + p.d * lc;
            b.d = p.c * lb + p.d * ld;
            break;
    }
}

// Rebuilds what hangs below the bone but not the bone itself. That lets ApplyTransform and
// ApplyPath write a world matrix by hand and then pass it down; rebuilding the bone here would
// undo their work.
void CSkeleton::UpdateDescendants(int bone) {
    // A bone's world transform follows from its parent's alone, so any order that reaches a
    // parent before its children gives the same pose.
    m_pending.assign(1, bone);
    while (!m_pending.empty()) {
        const auto parent = static_cast<std::size_t>(m_pending.back());
        m_pending.pop_back();
        // The two neighbouring starts bound this parent's children, so a leaf has an empty range.
        for (int i = m_childStart[parent]; i < m_childStart[parent + 1]; ++i) {
            const int child = m_children[static_cast<std::size_t>(i)];
            SBone& b = m_bones[static_cast<std::size_t>(child)];
            UpdateBone(b, b.rotation);
            m_pending.push_back(child);
        }
    }
}

void CSkeleton::UpdateWorldTransform() {
    // One pass in list order is enough only if parents stand before their children in m_bones,
    // because UpdateBone reads the parent's finished matrix.
    for (SBone& b : m_bones) UpdateBone(b, b.rotation);
    if (m_constraints.empty()) return;
    // Constraints pose through the local values; the posed ones come back afterwards, so a
    // constraint's partial mix does not build up from one update to the next.
    m_posed = m_bones;
    // Each constraint works on the matrices left by the ones before it, so changing their order
    // changes the pose.
    for (const SConstraintRef& c : m_constraints) {
        if (!c.active) continue;
        const auto i = static_cast<std::size_t>(c.index);
        if (c.kind == 0) {
            ApplyIk(m_data->ikConstraints[i]);
        } else if (c.kind == 1) {
            const STransformConstraintData& tc = m_data->transformConstraints[i];
            if (tc.local)
                ApplyTransformLocal(tc, m_transform[i]);
            else
                ApplyTransform(tc, m_transform[i]);
        } else {
            ApplyPath(m_data->pathConstraints[i], m_path[i]);
        }
    }
    // Fields are copied one by one because assigning the whole bone would also bring back the
    // unconstrained world matrix. After this the local values hold the pose as set, and the
    // matrices hold the constrained one.
    for (std::size_t i = 0; i < m_bones.size(); ++i) {
        SBone& b = m_bones[i];
        const SBone& p = m_posed[i];
        b.x = p.x;
        b.y = p.y;
        b.rotation = p.rotation;
        b.scaleX = p.scaleX;
        b.scaleY = p.scaleY;
        b.shearX = p.shearX;
        b.shearY = p.shearY;
    }
}

// Finds where a world point lies in the space a bone's x and y are measured in. A skeleton scale
// of zero on an axis yields 0 for that axis.
void CSkeleton::ParentToLocal(int parent, float wx, float wy, float& lx, float& ly) const {
    if (parent >= 0) {
        m_bones[static_cast<std::size_t>(parent)].WorldToLocal(wx, wy, lx, ly);
        return;
    }
    // The root's parent space is the skeleton's, flipped to y-down.
    lx = scaleX != 0 ? (wx - x) / scaleX : 0;
    ly = scaleY != 0 ? (wy - y) / -scaleY : 0;
}


// The inverse of ParentToLocal, with the same flip of y for a root.
void CSkeleton::ParentToWorld(int parent, float lx, float ly, float& wx, float& wy) const {
    if (parent >= 0) {
        m_bones[static_cast<std::size_t>(parent)].LocalToWorld(lx, ly, wx, wy);
        return;
    }
    wx = lx * scaleX + x;
    wy = ly * -scaleY + y;
}

void CSkeleton::ApplyIk(const SIkConstraintData& ik) {
    // The state's index comes from the position of ik within the data list, so ik must be a
    // reference to an element of that list; passing a copy would give a meaningless index.
    const SIkState& state = m_ik[static_cast<std::size_t>(&ik - m_data->ikConstraints.data())];
    if (ik.bones.empty() || state.mix == 0) return;
    const SBone& target = m_bones[static_cast<std::size_t>(ik.target)];
    // Turns bone so its x axis points at the world point, by the mix.
    auto aim = [&](SBone& bone, float wx, float wy) {
        float tx = 0, ty = 0;
        ParentToLocal(bone.parent, wx, wy, tx, ty);
        // A target right on the bone's origin gives no direction, so the rotation stays.
        if (tx == bone.x && ty == bone.y) return;
        // UpdateBone adds shearX to the rotation before it places the x axis, so it is taken off
        // here.
        float angle = std::atan2(ty - bone.y, tx - bone.x) * kRadDeg - bone.shearX;
        // A negative scaleX makes the axis point backwards, which half a turn makes up for.
        if (bone.scaleX < 0) angle += 180;
        bone.rotation += Wrap(angle - bone.rotation) * state.mix;
    };
    auto scale = [&](SBone& bone, float by) {
        // Eases the factor by the mix: stretching by 1.5 at mix 0.5 scales by 1.25, and mix 0
        // would leave the scale alone.
        const float s = (by - 1) * state.mix + 1;
        bone.scaleX *= s;
        if (ik.uniform) bone.scaleY *= s;
    };
    SBone& first = m_bones[static_cast<std::size_t>(ik.bones[0])];
    if (ik.bones.size() == 1) {
        aim(first, target.worldX, target.worldY);
        if (state.compress || state.stretch) {
            // The bone's length in its parent's units against the distance to the target.
            float tx = 0, ty = 0;
            // The rotation changed above but the bone's origin did not, so the distance measured
            // here is still right before UpdateBone runs.
            ParentToLocal(first.parent, target.worldX, target.worldY, tx, ty);
            const float length = first.data->length * std::fabs(first.scaleX);
            const float d = std::hypot(tx - first.x, ty - first.y);
            // The length test keeps the division below away from zero; compress acts on a target
            // nearer than the length, stretch on one farther off.
            if (length > 1e-4f && ((state.compress && d < length) || (state.stretch && d > length)))
                scale(first, d / length);
        }
        UpdateBone(first, first.rotation);
        UpdateDescendants(ik.bones[0]);
        return;
    }
    SBone& second = m_bones[static_cast<std::size_t>(ik.bones[1])];
    // In the first bone's parent space: the joint sits at distance l1 from the first bone and
    // the chain's end at l2 past it; the law of cosines places the joint for the target.
    float jx = 0, jy = 0, ex = 0, ey = 0, tx = 0, ty = 0, endX = 0, endY = 0;
    // The chain's present shape is read from the world matrices, so these must be current when the
    // constraint starts. The end is the second bone's tip, its length along its own x axis.
    second.LocalToWorld(second.data->length, 0, endX, endY);
    ParentToLocal(first.parent, second.worldX, second.worldY, jx, jy);
    ParentToLocal(first.parent, endX, endY, ex, ey);
    ParentToLocal(first.parent, target.worldX, target.worldY, tx, ty);
    const float l1 = std::hypot(jx - first.x, jy - first.y), l2 = std::hypot(ex - jx, ey - jy);
    const float d = std::hypot(tx - first.x, ty - first.y), full = l1 + l2;
    float reach = d;
    const bool stretching = state.stretch && d > full && full > 0;
    if (!stretching && state.softness > 0 && full > 0) {
        // Within softness of full reach the chain eases toward straight instead of snapping:
        // the reach approaches the full length without getting there.
        const float soft = std::min(state.softness, full), start = full - soft;
        // With a full length of 100 and softness 20, easing starts at 80; a target at distance 100
        // gives 80 + 20 * (1 - 1/e), about 92.6. Reach and distance agree at the start, so there
        // is no jump.
        if (d > start) reach = start + soft * (1 - std::exp(-(d - start) / soft));
    }
    float aimX = target.worldX, aimY = target.worldY;
    // When the reach was eased, the second bone must aim at the shortened point on the line to the
    // target, or it would not fit the joint worked out for that reach. The point goes back to
    // world space because aim takes world coordinates.
    if (reach != d && d > 0)
        ParentToWorld(first.parent, first.x + (tx - first.x) * reach / d, first.y + (ty - first.y) * reach / d, aimX,
                      aimY);
    if (l1 > 0 && reach > 0) {
        // Lengths 3 and 4 with reach 5 give (9 + 25 - 16) / 30 = 0.6, an angle of about 53
        // degrees. The clamp handles targets out of range: at reach 10 the value 1.55 becomes 1,
        // so acos gives 0 and the chain lies straight.
        const float cosine = std::clamp((l1 * l1 + reach * reach - l2 * l2) / (2 * l1 * reach), -1.0f, 1.0f);
        // The direction to the target is turned aside by the angle from the cosine law; the sign
        // of bendDirection picks which side the joint falls on.
        const float wanted = std::atan2(ty - first.y, tx - first.x) * kRadDeg -
                             static_cast<float>(state.bendDirection) * std::acos(cosine) * kRadDeg;
        const float now = std::atan2(jy - first.y, jx - first.x) * kRadDeg;
        // The difference between two directions is added to the rotation, so the second bone's
        // offset from the first one's x axis needs no separate handling.
        first.rotation += Wrap(wanted - now) * state.mix;
    }
    // Straight and stretched: the first bone's scale carries the child along its axis.
    if (stretching) scale(first, d / full);
    // Both matrices are rebuilt before aim, which measures in the second bone's parent space and
    // has to see the first bone's new turn and scale.
    UpdateBone(first, first.rotation);
    UpdateBone(second, second.rotation);
    aim(second, aimX, aimY);
    UpdateBone(second, second.rotation);
    UpdateDescendants(ik.bones[0]);
}

namespace {
// Turns a world matrix's columns by degrees.
void Turn(SBone& b, float degrees) {
    const float r = degrees * kDegRad, cosine = std::cos(r), sine = std::sin(r);
    // The old values are saved first because each new one needs both parts of its column.
    const float a = b.a, c = b.c, bb = b.b, d = b.d;
    b.a = cosine * a - sine * c;
    b.c = sine * a + cosine * c;
    b.b = cosine * bb - sine * d;
    b.d = sine * bb + cosine * d;
}

// The y axis's turn from square to the x axis (0 for an unsheared bone), in degrees.
float WorldShear(const SBone& b) {
    // In a mirrored matrix the y axis stands at -90 degrees from the x axis. For a = 1, d = -1 and
    // b = c = 0 the axes differ by -90, and taking off -90 gives a shear of 0.
    const float square = b.a * b.d - b.b * b.c > 0 ? 90.0f : -90.0f;
    return Wrap((std::atan2(b.d, b.b) - std::atan2(b.c, b.a)) * kRadDeg - square);
}

// Places the y axis from the x axis and keeps its length, so shear can change without touching
// rotation or x scale.
void SetWorldShear(SBone& b, float degrees) {
    const float square = b.a * b.d - b.b * b.c > 0 ? 90.0f : -90.0f;
    const float length = std::hypot(b.b, b.d), r = (std::atan2(b.c, b.a) * kRadDeg + square + degrees) * kDegRad;
    b.b = std::cos(r) * length;
    b.d = std::sin(r) * length;
}

void ScaleColumn(float& column0, float& column1, float to) {
    const float length = std::hypot(column0, column1);
    // A column of zero length has no direction to stretch along and is left as it is.
    if (length <= 0) return;
    column0 *= to / length;
    column1 *= to / length;
}
}  // namespace

// Edits world matrices and leaves the local values behind, so a later UpdateBone on the same bone
// drops the change. That also matters within the list: a bone listed before one of its ancestors
// is rebuilt when the ancestor's descendants are.
void CSkeleton::ApplyTransform(const STransformConstraintData& tc, const STransformState& st) {
    const SBone& target = m_bones[static_cast<std::size_t>(tc.target)];
    // A mirrored target reverses the sense of the offset angles. With the y flip, positive scales
    // already give a negative determinant, so -1 is the usual case.
    const float reflect = target.a * target.d - target.b * target.c > 0 ? 1.0f : -1.0f;
    const float offsetRotation = tc.offsetRotation * reflect, offsetShearY = tc.offsetShearY * reflect;
    float tx = 0, ty = 0;
    target.LocalToWorld(tc.offsetX, tc.offsetY, tx, ty);
    for (int index : tc.bones) {
        SBone& b = m_bones[static_cast<std::size_t>(index)];
        if (tc.relative) {
            // The target's turn, place (from the skeleton's origin), scale and shear are added.
            if (st.rotateMix != 0) Turn(b, (target.WorldRotationX() + offsetRotation) * st.rotateMix);
            b.worldX += (tx - x) * st.translateMix;
            b.worldY += (ty - y) * st.translateMixY;
            // The target's departure from scale 1 is what gets mixed in: a target scale of 1.5
            // with no offset at mix 0.5 multiplies the bone's scale by 1.25.
            ScaleColumn(b.a, b.c, b.WorldScaleX() * ((target.WorldScaleX() - 1 + tc.offsetScaleX) * st.scaleMix + 1));
            ScaleColumn(b.b, b.d, b.WorldScaleY() * ((target.WorldScaleY() - 1 + tc.offsetScaleY) * st.scaleMixY + 1));
            if (st.shearMix != 0)
                SetWorldShear(b, WorldShear(b) + (WorldShear(target) + offsetShearY) * st.shearMix);
            UpdateDescendants(index);
            continue;
        }
        // Turning and scaling act on the columns of the bone's world matrix.
        if (st.rotateMix != 0)
            Turn(b, Wrap(target.WorldRotationX() - b.WorldRotationX() + offsetRotation) * st.rotateMix);
        b.worldX += (tx - b.worldX) * st.translateMix;
        b.worldY += (ty - b.worldY) * st.translateMixY;
        const float sx = b.WorldScaleX(), sy = b.WorldScaleY();
        if (st.scaleMix != 0) ScaleColumn(b.a, b.c, sx + (target.WorldScaleX() - sx + tc.offsetScaleX) * st.scaleMix);
        if (st.scaleMixY != 0) ScaleColumn(b.b, b.d, sy + (target.WorldScaleY() - sy + tc.offsetScaleY) * st.scaleMixY);
        if (st.shearMix != 0) {
            // The angle between the y and x axes moves toward the target's.
            const float shear = WorldShear(b);
            SetWorldShear(b, shear + Wrap(WorldShear(target) + offsetShearY - shear) * st.shearMix);
        }
        UpdateDescendants(index);
    }
}

// Works on local values, unlike ApplyTransform, so the bone itself needs UpdateBone before its
// descendants follow. UpdateWorldTransform puts the local values back afterwards.
void CSkeleton::ApplyTransformLocal(const STransformConstraintData& tc, const STransformState& st) {
    const SBone& target = m_bones[static_cast<std::size_t>(tc.target)];
    for (int index : tc.bones) {
        SBone& b = m_bones[static_cast<std::size_t>(index)];
        const float rotation = target.rotation + tc.offsetRotation, tx = target.x + tc.offsetX,
                    ty = target.y + tc.offsetY, sx = target.scaleX + tc.offsetScaleX,
                    sy = target.scaleY + tc.offsetScaleY, shear = target.shearY + tc.offsetShearY;
        if (tc.relative) {
            b.rotation += rotation * st.rotateMix;
            b.x += tx * st.translateMix;
            b.y += ty * st.translateMixY;
            b.scaleX *= (sx - 1) * st.scaleMix + 1;
            b.scaleY *= (sy - 1) * st.scaleMixY + 1;
            b.shearY += shear * st.shearMix;
        } else {
            // Wrapping the difference crosses the seam the short way: from 170 toward -170 at mix
            // 0.5 the step is 10 degrees, not -170.
            b.rotation += Wrap(rotation - b.rotation) * st.rotateMix;
            b.x += (tx - b.x) * st.translateMix;
            b.y += (ty - b.y) * st.translateMixY;
            b.scaleX += (sx - b.scaleX) * st.scaleMix;
            b.scaleY += (sy - b.scaleY) * st.scaleMixY;
            b.shearY += Wrap(shear - b.shearY) * st.shearMix;
        }
        UpdateBone(b, b.rotation);
        UpdateDescendants(index);
    }
}

namespace {
// A cubic bezier (p0, c1, c2, p1 as x, y pairs) at t: the point and the direction it moves in.
void BezierAt(const float* p, float t, float& x, float& y, float& dx, float& dy) {
    // The weights sum to 1 for each t, so the point follows the control points wherever the path's
    // bones take them.
    const float u = 1 - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    x = w0 * p[0] + w1 * p[2] + w2 * p[4] + w3 * p[6];
    y = w0 * p[1] + w1 * p[3] + w2 * p[5] + w3 * p[7];
    dx = 3 * (u * u * (p[2] - p[0]) + 2 * u * t * (p[4] - p[2]) + t * t * (p[6] - p[4]));
    dy = 3 * (u * u * (p[3] - p[1]) + 2 * u * t * (p[5] - p[3]) + t * t * (p[7] - p[5]));
    if (dx == 0 && dy == 0) {  // a handle on its point: the chord gives the way
        dx = p[6] - p[0];
        dy = p[7] - p[1];
    }
}
constexpr int kPathSteps = 16;  // straight pieces measured per curve
}  // namespace

void CSkeleton::ApplyPath(const SPathConstraintData& pc, const SPathState& st) {
    const SSlot& slot = m_slots[static_cast<std::size_t>(pc.target)];
    const SAttachment* path = slot.attachment;
    if (!path || path->type != eAttachmentType::Path ||
        (st.rotateMix == 0 && st.translateMix == 0 && st.translateMixY == 0))
        return;
    // Vertices come in threes, a knot between its two handles. Six vertices make two knots: one
    // curve when open, two when closed.
    const int knots = path->vertexCount / 3, curves = path->closed ? knots : knots - 1;
    if (curves < 1) return;
    std::vector<float>& world = m_scratch;
    WorldVertices(slot, world);
    auto control = [&](int curve, float* out) {
        for (int k = 0; k < 4; ++k) {
            // Starting at vertex 1 skips the first knot's incoming handle. With six vertices,
            // curve 0 uses 1, 2, 3, 4 and the closing curve 4, 5, 0, 1, which is why the index
            // wraps.
            const auto v = static_cast<std::size_t>((curve * 3 + 1 + k) % path->vertexCount);
            out[k * 2] = world[v * 2];
            out[k * 2 + 1] = world[v * 2 + 1];
        }
    };
    // The length along the path at the end of each measured piece.
    std::vector<float>& along = m_along;
    // The running lengths do not decrease, which the binary search in pointAt relies on. They are
    // measured once, before the bones below move.
    along.assign(static_cast<std::size_t>(curves * kPathSteps), 0.0f);
    float total = 0;
    for (int c = 0; c < curves; ++c) {
        float p[8], px = 0, py = 0, dx = 0, dy = 0;
        control(c, p);
        float lastX = p[0], lastY = p[1];
        for (int i = 1; i <= kPathSteps; ++i) {
            BezierAt(p, static_cast<float>(i) / kPathSteps, px, py, dx, dy);
            total += std::hypot(px - lastX, py - lastY);
            along[static_cast<std::size_t>(c * kPathSteps + i - 1)] = total;
            lastX = px;
            lastY = py;
        }
    }
    if (!(total > 0)) return;
    // The point at length s along the path and the path's direction there (degrees). An open
    // path goes on straight past its ends.
    auto pointAt = [&](float s, float& px, float& py, float& angle) {
        float p[8], dx = 0, dy = 0;
        if (path->closed) {
            // std::fmod keeps the sign of s, so a negative place needs one more lap: -30 on a path
            // of 100 becomes 70.
            s = std::fmod(s, total);
            if (s < 0) s += total;
        } else if (s < 0 || s > total) {
            const bool before = s < 0;
            control(before ? 0 : curves - 1, p);
            BezierAt(p, before ? 0.0f : 1.0f, px, py, dx, dy);
            // The overshoot is signed: 120 on a path of 100 goes 20 ahead of the end, and -20 goes
            // 20 back from the start against the path's direction.
            const float length = std::hypot(dx, dy), past = before ? s : s - total;
            px += length > 0 ? dx / length * past : 0;
            py += length > 0 ? dy / length * past : 0;
            angle = std::atan2(dy, dx) * kRadDeg;
            return;
        }
        int curve = 0;
        float t = 0;
        if (path->constantSpeed) {
            const auto piece = static_cast<std::size_t>(std::lower_bound(along.begin(), along.end(), s) - along.begin());
            const std::size_t i = std::min(piece, along.size() - 1);
            const float from = i > 0 ? along[i - 1] : 0, span = along[i] - from;
            curve = static_cast<int>(i) / kPathSteps;
            // Turns a piece number into a curve and its parameter: halfway through piece 20 is
            // curve 1 at t = (4 + 0.5) / 16, about 0.28.
            t = (static_cast<float>(i % kPathSteps) + (span > 0 ? (s - from) / span : 0)) / kPathSteps;
        } else {
            // The setup lengths share the path out between the curves; within one the position
            // moves with the curve's own parameter.
            const float setupTotal = path->lengths[static_cast<std::size_t>(curves - 1)];
            // The lengths are running totals, one for each curve. With lengths 40 and 100 and a
            // measured total of 200, s = 140 becomes 70, which is curve 1 at t = (70 - 40) / 60 =
            // 0.5.
            const float wanted = s / total * setupTotal;
            while (curve < curves - 1 && path->lengths[static_cast<std::size_t>(curve)] < wanted) ++curve;
            const float from = curve > 0 ? path->lengths[static_cast<std::size_t>(curve - 1)] : 0;
            const float span = path->lengths[static_cast<std::size_t>(curve)] - from;
            t = span > 0 ? std::clamp((wanted - from) / span, 0.0f, 1.0f) : 0;
        }
        control(curve, p);
        BezierAt(p, t, px, py, dx, dy);
        angle = std::atan2(dy, dx) * kRadDeg;
    };
    const SBone& pathBone = m_bones[static_cast<std::size_t>(slot.data->bone)];
    const float reflect = pathBone.a * pathBone.d - pathBone.b * pathBone.c > 0 ? 1.0f : -1.0f;
    float lengthSum = 0;
    for (int index : pc.bones) {
        const SBone& b = m_bones[static_cast<std::size_t>(index)];
        lengthSum += b.data->length * b.WorldScaleX();
    }
    // A percent position is a fraction of the measured length: 0.25 on a path of 200 starts at 50.
    // Otherwise it is a distance in world units.
    float s = pc.positionMode == SPathConstraintData::ePosition::Percent ? st.position * total : st.position;
    for (int index : pc.bones) {
        SBone& b = m_bones[static_cast<std::size_t>(index)];
        const float length = b.data->length * b.WorldScaleX();
        float gap = st.spacing;
        switch (pc.spacingMode) {
            case SPathConstraintData::eSpacing::Length: gap = length + st.spacing; break;
            case SPathConstraintData::eSpacing::Fixed: break;
            case SPathConstraintData::eSpacing::Percent: gap = st.spacing * total; break;
            case SPathConstraintData::eSpacing::Proportional:
                // Shares the whole path out by bone length: lengths 30 and 10 on a path of 200 get
                // gaps of 150 and 50.
                gap = lengthSum > 0 ? total * length / lengthSum : 0;
                break;
        }
        float px = 0, py = 0, angle = 0;
        pointAt(s, px, py, angle);
        b.worldX += (px - b.worldX) * st.translateMix;
        b.worldY += (py - b.worldY) * st.translateMixY;
        // Outside tangent mode the bone points along the chord to the place where the next one
        // starts. A zero gap has no chord, so the path's own direction stays in use.
        if (pc.rotateMode != SPathConstraintData::eRotate::Tangent && gap != 0) {
            float nx = 0, ny = 0, ignored = 0;
            pointAt(s + gap, nx, ny, ignored);
            const float reach = std::hypot(nx - px, ny - py);
            if (reach > 0) angle = std::atan2(ny - py, nx - px) * kRadDeg;
            // Stretches the x axis so the bone spans the chord: a reach of 60 for a length of 40
            // scales by 1.5 at full rotateMix.
            if (pc.rotateMode == SPathConstraintData::eRotate::ChainScale && length > 0)
                ScaleColumn(b.a, b.c, b.WorldScaleX() * ((reach / length - 1) * st.rotateMix + 1));
        }
        if (st.rotateMix != 0)
            Turn(b, Wrap(angle + pc.offsetRotation * reflect - b.WorldRotationX()) * st.rotateMix);
        UpdateDescendants(index);
        s += gap;
    }
}

// Writes x, y pairs in world space and replaces what out held; a slot without an attachment leaves
// it empty.
void CSkeleton::WorldVertices(const SSlot& slot, std::vector<float>& out) const {
    out.clear();
    const SAttachment* a = slot.attachment;
    if (!a) return;
    // Deform values fit the vertex layout of one attachment, so they are ignored once the slot
    // shows a different one.
    const bool deformed = slot.deformed == a && !slot.deform.empty();
    if (a->weighted) {
        // Each vertex is the weighted sum of its place in each of its bones.
        out.resize(static_cast<std::size_t>(a->vertexCount) * 2);
        std::size_t at = 0, weight = 0;
        for (std::size_t v = 0; v < out.size(); v += 2) {
            // Each vertex is stored as a bone count followed by bone index, x, y and weight for
            // each bone, so a vertex on two bones takes nine floats. Deform values go by bone
            // entry and not by vertex: the same vertex takes four of them.
            const auto count = static_cast<std::size_t>(a->vertices[at++]);
            float wx = 0, wy = 0;
            for (std::size_t k = 0; k < count; ++k, at += 4, weight += 2) {
                const SBone& bone = m_bones[static_cast<std::size_t>(a->vertices[at])];
                float lx = a->vertices[at + 1], ly = a->vertices[at + 2];
                if (deformed && weight + 1 < slot.deform.size()) {
                    lx += slot.deform[weight];
                    ly += slot.deform[weight + 1];
                }
                float bx = 0, by = 0;
                bone.LocalToWorld(lx, ly, bx, by);
                wx += bx * a->vertices[at + 3];
                wy += by * a->vertices[at + 3];
            }
            out[v] = wx;
            out[v + 1] = wy;
        }
        return;
    }
    const SBone& bone = m_bones[static_cast<std::size_t>(slot.data->bone)];
    const float* local = a->type == eAttachmentType::Region ? a->offsets : a->vertices.data();
    const std::size_t n = a->type == eAttachmentType::Region ? 8 : a->vertices.size();
    out.resize(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        float lx = local[i], ly = local[i + 1];
        // A deform list shorter than the vertices leaves the remaining ones undeformed.
        if (deformed && i + 1 < slot.deform.size()) {
            lx += slot.deform[i];
            ly += slot.deform[i + 1];
        }
        bone.LocalToWorld(lx, ly, out[i], out[i + 1]);
    }
}

bool Polygon_Contains(const std::vector<float>& v, float px, float py) {
    const std::size_t n = v.size() / 2;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = v[i * 2], yi = v[i * 2 + 1], xj = v[j * 2], yj = v[j * 2 + 1];
        // Counts the edges crossed to the right of the point; an odd number means inside. The
        // first test lets through just edges whose ends lie on different sides of py, so the
        // division cannot hit zero, and a shared corner is not counted twice. In a square from 0
        // to 10 the point (5, 5) passes only the edge at x = 10.
        if ((yi < py) != (yj < py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

bool Polygon_IntersectsSegment(const std::vector<float>& v, float x1, float y1, float x2, float y2) {
    const std::size_t n = v.size() / 2;
    auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const float x3 = v[j * 2], y3 = v[j * 2 + 1], x4 = v[i * 2], y4 = v[i * 2 + 1];
        const float d = cross(x2 - x1, y2 - y1, x4 - x3, y4 - y3);
        // Parallel lines have no single crossing point, so such an edge is passed over.
        if (d == 0) continue;
        // t is the place along the segment and u along the edge, and both must lie in 0 to 1. The
        // segment (0, 0) to (10, 0) meets the edge (4, -2) to (4, 2) at t = 0.4 and u = 0.5. A
        // segment wholly within the polygon meets no edge and gives false.
        const float t = cross(x3 - x1, y3 - y1, x4 - x3, y4 - y3) / d;
        const float u = cross(x3 - x1, y3 - y1, x2 - x1, y2 - y1) / d;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
    }
    return false;
}

void SBounds::Update(const CSkeleton& skeleton) {
    polygons.clear();
    // The limits start inside out so that the first vertex sets all four.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (const SSlot& slot : skeleton.Slots()) {
        if (!slot.attachment || slot.attachment->type != eAttachmentType::BoundingBox) continue;
        SPolygon p;
        p.slot = slot.data->index;
        p.box = slot.attachment;
        skeleton.WorldVertices(slot, p.vertices);
        for (std::size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
            minX = std::min(minX, p.vertices[i]);
            maxX = std::max(maxX, p.vertices[i]);
            minY = std::min(minY, p.vertices[i + 1]);
            maxY = std::max(maxY, p.vertices[i + 1]);
        }
        polygons.push_back(std::move(p));
    }
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

bool SBounds::AabbContains(float px, float py) const {
    // Without polygons the limits are all zero, and the emptiness test keeps the point (0, 0) from
    // counting as a hit.
    return !polygons.empty() && px >= minX && px <= maxX && py >= minY && py <= maxY;
}

// Returns the position in polygons, not a slot index, or -1 for no hit; where boxes overlap, the
// earliest slot wins. The slot itself is in the polygon's slot field.
int SBounds::ContainsPoint(float px, float py) const {
    for (std::size_t i = 0; i < polygons.size(); ++i)
        if (Polygon_Contains(polygons[i].vertices, px, py)) return static_cast<int>(i);
    return -1;
}

int SBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    for (std::size_t i = 0; i < polygons.size(); ++i)
        if (Polygon_IntersectsSegment(polygons[i].vertices, x1, y1, x2, y2)) return static_cast<int>(i);
    return -1;
}

}  // namespace zskel
