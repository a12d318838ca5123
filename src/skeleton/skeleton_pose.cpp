#include <algorithm>
#include <cmath>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {
constexpr float kDegRad = 3.14159265358979f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979f;
}  // namespace

float SBone::WorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
float SBone::WorldRotationY() const { return std::atan2(d, b) * kRadDeg; }
float SBone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float SBone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

void SBone::WorldToLocal(float wx, float wy, float& lx, float& ly) const {
    const float det = a * d - b * c;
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

CSkeleton::CSkeleton(const SSkeletonData& data) : m_data(&data) {
    for (const SBoneData& b : data.bones) {
        SBone bone;
        bone.data = &b;
        bone.parent = b.parent;
        m_bones.push_back(bone);
    }
    for (const SSlotData& s : data.slots) {
        SSlot slot;
        slot.data = &s;
        m_slots.push_back(slot);
    }
    for (std::size_t i = 0; i < data.ikConstraints.size(); ++i) m_constraints.emplace_back(0, static_cast<int>(i));
    for (std::size_t i = 0; i < data.transformConstraints.size(); ++i)
        m_constraints.emplace_back(1, static_cast<int>(i));
    auto order = [&](const std::pair<int, int>& c) {
        return c.first == 0 ? data.ikConstraints[static_cast<std::size_t>(c.second)].order
                            : data.transformConstraints[static_cast<std::size_t>(c.second)].order;
    };
    std::stable_sort(m_constraints.begin(), m_constraints.end(),
                     [&](const auto& l, const auto& r) { return order(l) < order(r); });
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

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
}

void CSkeleton::SetSlotsToSetupPose() {
    for (SSlot& s : m_slots) {
        s.colour = s.data->colour;
        s.dark = s.data->dark;
        s.attachment = s.data->attachment.empty() ? nullptr : GetAttachment(s.data->index, s.data->attachment);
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
            if (const SAttachment* a = skin->Get(s.data->index, s.attachment->name)) s.attachment = a;
        }
    }
    m_skin = skin;
}

const SAttachment* CSkeleton::GetAttachment(int slot, const std::string& name) const {
    if (m_skin)
        if (const SAttachment* a = m_skin->Get(slot, name)) return a;
    if (m_data->defaultSkin) return m_data->defaultSkin->Get(slot, name);
    return nullptr;
}

void CSkeleton::UpdateBone(SBone& b, float rotation) {
    // y-down: the root's vertical axis is flipped, so positive angles turn clockwise on screen.
    const float sx = scaleX, sy = -scaleY;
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
    b.worldX = p.a * b.x + p.b * b.y + p.worldX;
    b.worldY = p.c * b.x + p.d * b.y + p.worldY;
    switch (b.data->mode) {
        case ETransformMode::OnlyTranslation:
            b.a = la * sx;
            b.b = lb * sx;
            b.c = lc * sy;
            b.d = ld * sy;
            break;
        case ETransformMode::NoScale:
        case ETransformMode::NoScaleOrReflection: {
            // The parent's rotation without its scale.
            const float ps = std::sqrt(p.a * p.a + p.c * p.c);
            const float pa = ps > 0 ? p.a / ps : 1, pc = ps > 0 ? p.c / ps : 0;
            const float pb = -pc * (sy / std::fabs(sy)) * (sx / std::fabs(sx)), pd = pa;
            b.a = pa * la + pb * lc;
            b.b = pa * lb + pb * ld;
            b.c = pc * la + pd * lc;
            b.d = pc * lb + pd * ld;
            break;
        }
        case ETransformMode::NoRotationOrReflection: {
            // The parent's scale without its rotation.
            b.a = la * p.WorldScaleX() * (sx < 0 ? -1.0f : 1.0f);
            b.b = lb * p.WorldScaleY() * (sx < 0 ? -1.0f : 1.0f);
            b.c = lc * p.WorldScaleX() * (sy < 0 ? -1.0f : 1.0f);
            b.d = ld * p.WorldScaleY() * (sy < 0 ? -1.0f : 1.0f);
            break;
        }
        case ETransformMode::Normal:
            b.a = p.a * la + p.b * lc;
            b.b = p.a * lb + p.b * ld;
            b.c = p.c * la + p.d * lc;
            b.d = p.c * lb + p.d * ld;
            break;
    }
}

void CSkeleton::UpdateDescendants(int bone) {
    // Parents come before their children, so one pass in order reaches every descendant.
    std::vector<std::uint8_t> moved(m_bones.size(), 0);
    moved[static_cast<std::size_t>(bone)] = 1;
    for (std::size_t i = static_cast<std::size_t>(bone) + 1; i < m_bones.size(); ++i) {
        SBone& b = m_bones[i];
        if (b.parent < 0 || !moved[static_cast<std::size_t>(b.parent)]) continue;
        moved[i] = 1;
        UpdateBone(b, b.rotation);
    }
}

void CSkeleton::UpdateWorldTransform() {
    for (SBone& b : m_bones) UpdateBone(b, b.rotation);
    for (const auto& [kind, index] : m_constraints) {
        if (kind == 0)
            ApplyIk(m_data->ikConstraints[static_cast<std::size_t>(index)]);
        else
            ApplyTransform(m_data->transformConstraints[static_cast<std::size_t>(index)]);
    }
}

void CSkeleton::ParentToLocal(int parent, float wx, float wy, float& lx, float& ly) const {
    if (parent >= 0) {
        m_bones[static_cast<std::size_t>(parent)].WorldToLocal(wx, wy, lx, ly);
        return;
    }
    // The root's parent space is the skeleton's, flipped to y-down.
    lx = scaleX != 0 ? (wx - x) / scaleX : 0;
    ly = scaleY != 0 ? (wy - y) / -scaleY : 0;
}

namespace {
float Wrap(float degrees) { return degrees - std::round(degrees / 360) * 360; }
}  // namespace

void CSkeleton::ApplyIk(const SIkConstraintData& ik) {
    if (ik.bones.empty() || ik.mix == 0) return;
    const SBone& target = m_bones[static_cast<std::size_t>(ik.target)];
    // Turns bone so its x axis points at the target, by the mix.
    auto aim = [&](SBone& bone) {
        float tx = 0, ty = 0;
        ParentToLocal(bone.parent, target.worldX, target.worldY, tx, ty);
        if (tx == bone.x && ty == bone.y) return;
        float angle = std::atan2(ty - bone.y, tx - bone.x) * kRadDeg - bone.shearX;
        if (bone.scaleX < 0) angle += 180;
        bone.rotation += Wrap(angle - bone.rotation) * ik.mix;
        UpdateBone(bone, bone.rotation);
    };
    SBone& first = m_bones[static_cast<std::size_t>(ik.bones[0])];
    if (ik.bones.size() == 1) {
        aim(first);
        UpdateDescendants(ik.bones[0]);
        return;
    }
    SBone& second = m_bones[static_cast<std::size_t>(ik.bones[1])];
    // In the first bone's parent space: the joint sits at distance l1 from the first bone and
    // the chain's end at l2 past it; the law of cosines places the joint for the target.
    float jx = 0, jy = 0, ex = 0, ey = 0, tx = 0, ty = 0, endX = 0, endY = 0;
    second.LocalToWorld(second.data->length, 0, endX, endY);
    ParentToLocal(first.parent, second.worldX, second.worldY, jx, jy);
    ParentToLocal(first.parent, endX, endY, ex, ey);
    ParentToLocal(first.parent, target.worldX, target.worldY, tx, ty);
    const float l1 = std::hypot(jx - first.x, jy - first.y), l2 = std::hypot(ex - jx, ey - jy);
    const float d = std::hypot(tx - first.x, ty - first.y);
    if (l1 > 0 && d > 0) {
        const float cosine = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
        const float wanted = std::atan2(ty - first.y, tx - first.x) * kRadDeg -
                             static_cast<float>(ik.bendDirection) * std::acos(cosine) * kRadDeg;
        const float now = std::atan2(jy - first.y, jx - first.x) * kRadDeg;
        first.rotation += Wrap(wanted - now) * ik.mix;
        UpdateBone(first, first.rotation);
        UpdateBone(second, second.rotation);
    }
    aim(second);
    UpdateDescendants(ik.bones[0]);
}

void CSkeleton::ApplyTransform(const STransformConstraintData& tc) {
    const SBone& target = m_bones[static_cast<std::size_t>(tc.target)];
    const float reflect = target.a * target.d - target.b * target.c > 0 ? 1.0f : -1.0f;
    const float offsetRotation = tc.offsetRotation * reflect, offsetShearY = tc.offsetShearY * reflect;
    float tx = 0, ty = 0;
    target.LocalToWorld(tc.offsetX, tc.offsetY, tx, ty);
    for (int index : tc.bones) {
        SBone& b = m_bones[static_cast<std::size_t>(index)];
        // Turning and scaling act on the columns of the bone's world matrix.
        if (tc.rotateMix != 0) {
            const float r = Wrap((std::atan2(target.c, target.a) - std::atan2(b.c, b.a)) * kRadDeg + offsetRotation) *
                            kDegRad * tc.rotateMix;
            const float cosine = std::cos(r), sine = std::sin(r);
            const float a = b.a, c = b.c, bb = b.b, d = b.d;
            b.a = cosine * a - sine * c;
            b.c = sine * a + cosine * c;
            b.b = cosine * bb - sine * d;
            b.d = sine * bb + cosine * d;
        }
        if (tc.translateMix != 0) {
            b.worldX += (tx - b.worldX) * tc.translateMix;
            b.worldY += (ty - b.worldY) * tc.translateMix;
        }
        if (tc.scaleMix != 0) {
            auto scale = [&](float& column0, float& column1, float targetLength, float offset) {
                const float length = std::hypot(column0, column1);
                if (length <= 0) return;
                const float wanted = length + (targetLength - length + offset) * tc.scaleMix;
                column0 *= wanted / length;
                column1 *= wanted / length;
            };
            scale(b.a, b.c, target.WorldScaleX(), tc.offsetScaleX);
            scale(b.b, b.d, target.WorldScaleY(), tc.offsetScaleY);
        }
        if (tc.shearMix != 0) {
            // The angle between the y and x axes moves toward the target's.
            const float targetShear = std::atan2(target.d, target.b) - std::atan2(target.c, target.a);
            const float shear = std::atan2(b.d, b.b) - std::atan2(b.c, b.a);
            const float r = shear + (Wrap((targetShear - shear) * kRadDeg) + offsetShearY) * kDegRad * tc.shearMix;
            const float length = std::hypot(b.b, b.d), base = std::atan2(b.c, b.a);
            b.b = std::cos(base + r) * length;
            b.d = std::sin(base + r) * length;
        }
        UpdateDescendants(index);
    }
}

void CSkeleton::WorldVertices(const SSlot& slot, std::vector<float>& out) const {
    out.clear();
    const SAttachment* a = slot.attachment;
    if (!a) return;
    const bool deformed = slot.deformed == a && !slot.deform.empty();
    if (a->weighted) {
        // Each vertex is the weighted sum of its place in each of its bones.
        out.resize(static_cast<std::size_t>(a->vertexCount) * 2);
        std::size_t at = 0, weight = 0;
        for (std::size_t v = 0; v < out.size(); v += 2) {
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
    const float* local = a->type == EAttachmentType::Region ? a->offsets : a->vertices.data();
    const std::size_t n = a->type == EAttachmentType::Region ? 8 : a->vertices.size();
    out.resize(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        float lx = local[i], ly = local[i + 1];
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
        if (d == 0) continue;
        const float t = cross(x3 - x1, y3 - y1, x4 - x3, y4 - y3) / d;
        const float u = cross(x3 - x1, y3 - y1, x2 - x1, y2 - y1) / d;
        if (t >= 0 && t <= 1 && u >= 0 && u <= 1) return true;
    }
    return false;
}

void SBounds::Update(const CSkeleton& skeleton) {
    polygons.clear();
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (const SSlot& slot : skeleton.Slots()) {
        if (!slot.attachment || slot.attachment->type != EAttachmentType::BoundingBox) continue;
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
    return !polygons.empty() && px >= minX && px <= maxX && py >= minY && py <= maxY;
}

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
