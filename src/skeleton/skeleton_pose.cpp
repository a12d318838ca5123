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
    }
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

void CSkeleton::UpdateWorldTransform() {
    // y-down: the root's vertical axis is flipped, so positive angles turn clockwise on screen.
    const float sx = scaleX, sy = -scaleY;
    for (SBone& b : m_bones) {
        const float rx = (b.rotation + b.shearX) * kDegRad, ry = (b.rotation + 90 + b.shearY) * kDegRad;
        const float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
        const float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
        if (b.parent < 0) {
            b.a = la * sx;
            b.b = lb * sx;
            b.c = lc * sy;
            b.d = ld * sy;
            b.worldX = b.x * sx + x;
            b.worldY = b.y * sy + y;
            continue;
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
}

void CSkeleton::WorldVertices(const SSlot& slot, std::vector<float>& out) const {
    out.clear();
    const SAttachment* a = slot.attachment;
    if (!a) return;
    const SBone& bone = m_bones[static_cast<std::size_t>(slot.data->bone)];
    const float* local = a->type == EAttachmentType::Region ? a->offsets : a->vertices.data();
    const std::size_t n = a->type == EAttachmentType::Region ? 8 : a->vertices.size();
    out.resize(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) bone.LocalToWorld(local[i], local[i + 1], out[i], out[i + 1]);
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
