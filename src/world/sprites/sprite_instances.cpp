// The sprite side of instance boxes and collision tests.
#include "zarnith/sprites/sprite_instances.h"

#include <algorithm>

#include "zarnith/sprites/sprite.h"

// Answers shape and collision questions about a sprite named by index, so callers never handle the
// CSprite itself. Each function looks the sprite up with Sprite_Data; when that gives null, the
// tests return false and the output parameters stay untouched. The mask tests pass a placement's
// frame, box, scale and angle straight through to the sprite's own methods. They differ in
// position: tests against a point, rectangle, line or ellipse use whole pixels, while mask against
// mask gets the unrounded position.
bool Sprite_GetShape(std::int32_t index, SSpriteShape* out) {
    const CSprite* s = Sprite_Data(index);
    if (!s) return false;
    out->frameCount = s->m_numFrames;
    out->width = s->m_width;
    out->height = s->m_height;
    out->xOrigin = s->m_xOrigin;
    out->yOrigin = s->m_yOrigin;
    out->bbox = s->m_bbox;
    // Precise wins when both flags are set; the plain rectangle is what remains when neither is.
    out->collisionKind = s->m_precise      ? eSpriteCollision_Precise
                         : s->m_rotatedRect ? eSpriteCollision_RotatedRectangle
                                            : eSpriteCollision_Rectangle;
    out->nineSlice = s->NineSliceOn();
    out->skeleton = s->m_kind == eSpriteKind_Skeleton;
    return true;
}

void Sprite_NineSliceBox(std::int32_t index, float xscale, float yscale, SInstanceBBox* out) {
    if (const CSprite* s = Sprite_Data(index)) *out = s->GetBBoxForScale(xscale, yscale);
}

namespace {

// The cast drops the fraction toward zero, so 10.9 gives 10 and -0.5 gives 0, not -1.
int X(const SMaskPlacement& m) { return static_cast<int>(m.x); }
int Y(const SMaskPlacement& m) { return static_cast<int>(m.y); }

}  // namespace

bool Sprite_PointInMask(const SMaskPlacement& m, std::int32_t px, std::int32_t py) {
    const CSprite* s = Sprite_Data(m.sprite);
    return s && s->MaskCollidesWithPoint(m.frame, m.box, X(m), Y(m), m.xscale, m.yscale, m.angle, px, py);
}

bool Sprite_MaskCollidesWithRect(const SMaskPlacement& m, const SInstanceBBox& rect) {
    const CSprite* s = Sprite_Data(m.sprite);
    return s && s->MaskCollidesWithRect(m.frame, m.box, X(m), Y(m), m.xscale, m.yscale, m.angle, rect);
}

bool Sprite_MaskCollidesWithLine(const SMaskPlacement& m, float x1, float y1, float x2, float y2) {
    const CSprite* s = Sprite_Data(m.sprite);
    if (!s) return false;
    // The line is handed on with its left end first. Both coordinates swap together, or the line
    // would change slope: (10,2)-(4,8) becomes (4,8)-(10,2).
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    return s->MaskCollidesWithLine(m.frame, m.box, X(m), Y(m), m.xscale, m.yscale, m.angle, static_cast<int>(x1),
                                   static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
}

bool Sprite_MaskCollidesWithEllipse(const SMaskPlacement& m, const SInstanceBBox& rect) {
    const CSprite* s = Sprite_Data(m.sprite);
    return s && s->MaskCollidesWithEllipse(m.frame, m.box, X(m), Y(m), m.xscale, m.yscale, m.angle, rect);
}

bool Sprite_MasksCollide(const SMaskPlacement& a, const SMaskPlacement& b, bool integerMode) {
    const CSprite* sa = Sprite_Data(a.sprite);
    const CSprite* sb = Sprite_Data(b.sprite);
    if (!sa) return false;
    // The mode only picks the algorithm; both calls take the same arguments in the same order.
    if (integerMode)
        return sa->PreciseCollideSpriteLegacy(a.frame, a.box, a.x, a.y, a.xscale, a.yscale, a.angle, sb, b.frame, b.box,
                                              b.x, b.y, b.xscale, b.yscale, b.angle);
    return sa->PreciseCollideSprite(a.frame, a.box, a.x, a.y, a.xscale, a.yscale, a.angle, sb, b.frame, b.box, b.x, b.y,
                                    b.xscale, b.yscale, b.angle);
}
