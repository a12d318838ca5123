// The instance's bounding box and its collision tests: box first, then the rotated outline for
// rotated-rectangle sprites, then the per-pixel masks when precise checking is asked for. All in
// 32-bit floats; "rounded" means to nearest with ties to even.
#include <cmath>
#include <utility>

#include "zarnith/foundation/profiler.h"
#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/sprite_instances.h"

namespace {

constexpr float kPi = 3.1415927f;

float Round(float v) { return std::nearbyintf(v); }

bool Gone(const CInstance* i) {
    return (i->m_Instflags & (eInstanceFlag_Destroyed | eInstanceFlag_RollbackDestroyPending)) != 0;
}

// Tolerance of the point, line, ellipse and skeleton tests; rectangles and pairs use Edge().
float PointEdge() { return g_InstanceSettings.integerCollisions ? 1.0f : -0.00001f; }
// In integer mode a box's right and bottom name the last covered pixel, so 1 is added to get the
// end: a box ending at 19 is met at 19 and missed at 20. In float mode the edges are already ends,
// and rectangles that merely touch do not meet.
float Edge() { return g_InstanceSettings.integerCollisions ? 1.0f : 0.0f; }

// The choice goes by sign alone. A mask index of 0 or more that names no sprite does not fall back
// to the instance's sprite.
std::int32_t MaskSprite(const CInstance* i) { return i->i_maskindex >= 0 ? i->i_maskindex : i->i_spriteindex; }

bool Shape(std::int32_t sprite, SSpriteShape* shape) {
    return Sprite_GetShape(sprite, shape);
}

// The mask sprite, when it exists and has frames.
bool MaskWithFrames(const CInstance* i, SSpriteShape* shape) { return Shape(MaskSprite(i), shape) && shape->frameCount > 0; }

// The box relative to the origin, scaled, before rotation.
void LocalBox(const CInstance* i, std::int32_t sprite, const SSpriteShape& s, float* x0, float* y0, float* x1,
              float* y1) {
    if (s.nineSlice) {
        SInstanceBBox b;
        // The scales go into this call, so its result is not multiplied by them again.
        Sprite_NineSliceBox(sprite, i->i_imagescalex, i->i_imagescaley, &b);
        *x0 = b.left;
        *y0 = b.top;
        *x1 = b.right;
        *y1 = b.bottom;
        return;
    }
    // The + 1 below turns the last pixel's index into an end edge. With box 0 to 15, origin 8 and
    // scale 2, x0 is -16 and x1 is (15 - 8 + 1) * 2 = 16. A negative scale leaves x0 greater than
    // x1, so users must not rely on their order.
    const float ox = static_cast<float>(s.xOrigin), oy = static_cast<float>(s.yOrigin);
    *x0 = (std::fmin(s.bbox.left, s.bbox.right) - ox) * i->i_imagescalex;
    *x1 = (std::fmax(s.bbox.left, s.bbox.right) - ox + 1) * i->i_imagescalex;
    *y0 = (std::fmin(s.bbox.top, s.bbox.bottom) - oy) * i->i_imagescaley;
    *y1 = (std::fmax(s.bbox.top, s.bbox.bottom) - oy + 1) * i->i_imagescaley;
}

SQuad InstanceQuad(const CInstance* i, std::int32_t sprite, const SSpriteShape& s) {
    float x0, y0, x1, y1;
    LocalBox(i, sprite, s, &x0, &y0, &x1, &y1);
    // The angle is negated because y grows downwards. At 90 degrees c is 0 and sn is -1, so a
    // corner 10 to the right of the origin lands 10 above it.
    const float phi = -i->i_imageangle * kPi / 180.0f;
    const float c = std::cos(phi), sn = std::sin(phi);
    // The half pixel makes whole coordinates fall on pixel centres: at x 100, a local span of 0 to
    // 16 becomes 99.5 to 115.5, which holds exactly the 16 columns 100 to 115.
    const float px = i->i_x - 0.5f, py = i->i_y - 0.5f;
    auto map = [&](float u, float v) { return SVec2{px + c * u - sn * v, py + sn * u + c * v}; };
    return SQuad{{map(x0, y0), map(x1, y0), map(x1, y1), map(x0, y1)}};
}

// Packs what the mask tests need about one instance. It copies i_bbox as it stands, so the box
// must be up to date before the call. The frame is cut to a whole number, so image index 2.9 uses
// frame 2.
SMaskPlacement Placement(const CInstance* i, std::int32_t sprite, bool rounded) {
    SMaskPlacement m;
    m.sprite = sprite;
    m.frame = static_cast<std::int32_t>(i->i_imageindex);
    m.box = i->i_bbox;
    m.x = rounded ? Round(i->i_x) : i->i_x;
    m.y = rounded ? Round(i->i_y) : i->i_y;
    m.xscale = i->i_imagescalex;
    m.yscale = i->i_imagescaley;
    m.angle = i->i_imageangle;
    return m;
}

// An overlap narrower than what rounds to one pixel is no collision.
bool CoversAPixel(float l, float t, float r, float b) {
    // Position matters as well as width. From 10.6 to 11.4 both ends give 11 and there is no
    // collision, while the narrower 10.4 to 10.6 gives 10 and 11 and passes.
    return std::floor(l + 0.5f) != std::floor(r + 0.5f) && std::floor(t + 0.5f) != std::floor(b + 0.5f);
}

bool SkeletonTest(const CInstance* i, eSkeletonTest test, const float* figure, const CInstance* other) {
    // The instance is made current only for the duration of the skeleton call; the earlier one is
    // put back so that nested use by a caller is not disturbed.
    CInstance* saved = g_CurrentInstance;
    g_CurrentInstance = const_cast<CInstance*>(i);
    const bool hit = Skeleton_Collide(i, test, figure, other);
    g_CurrentInstance = saved;
    return hit;
}

// The skeleton's box, when it gives one.
bool SkeletonBox(CInstance* i) {
    CSkeletonInstance* skeleton = i->GetSkeletonInstance();
    if (!skeleton) return false;
    SInstanceBBox box;
    CInstance* saved = g_CurrentInstance;
    g_CurrentInstance = i;
    const bool given = Skeleton_Box(skeleton, i, &box);
    g_CurrentInstance = saved;
    // On failure neither the box nor the flags have been touched, so an out-of-date box stays
    // marked and callers go on to ComputeBoundingBox.
    if (!given) return false;
    i->i_bbox = box;
    // Clearing the dirty flag keeps the callers' next check from overwriting this box with the
    // sprite's. The precise flag lets the rectangle, line and ellipse tests reach the skeleton
    // test.
    i->m_Instflags = (i->m_Instflags & ~eInstanceFlag_BBoxDirty) | eInstanceFlag_PreciseCollision;
    return true;
}

}  // namespace

// Derives i_bbox from the mask sprite, position, scale and angle, then clears the dirty flag.
// Without rotation the edges are scaled and shifted directly; with rotation the box is the
// smallest upright one around the turned corners. The old box is saved first because
// UpdateInCollisionTree is given it after the new one is in place.
void CInstance::ComputeBoundingBox(bool updateTree) {
    const SInstanceBBox old = i_bbox;
    const std::int32_t sprite = MaskSprite(this);
    SSpriteShape s;
    if (!Shape(sprite, &s)) {
        // With no sprite to measure, the box shrinks to the instance's position.
        i_bbox = {i_x, i_y, i_x, i_y};
        m_Instflags &= ~(eInstanceFlag_PreciseCollision | eInstanceFlag_BBoxDirty);
        return;
    }
    const bool integer = g_InstanceSettings.integerCollisions;
    SInstanceBBox& b = i_bbox;
    if (i_imageangle == 0 && s.nineSlice) {
        Sprite_NineSliceBox(sprite, i_imagescalex, i_imagescaley, &b);
        b.left += i_x;
        b.right += i_x;
        b.top += i_y;
        b.bottom += i_y;
    } else if (i_imageangle == 0) {
        // For box 0 to 15, origin 8, scale 1 and x 100, left is 92 and right is 92 + 16 = 108;
        // integer mode then stores 107, the last covered pixel.
        b.left = (s.bbox.left - static_cast<float>(s.xOrigin)) * i_imagescalex + i_x;
        b.right = b.left + i_imagescalex * (s.bbox.right - s.bbox.left + 1);
        b.top = (s.bbox.top - static_cast<float>(s.yOrigin)) * i_imagescaley + i_y;
        b.bottom = b.top + i_imagescaley * (s.bbox.bottom - s.bbox.top + 1);
        if (integer) {
            b.left = Round(b.left);
            b.right = Round(b.right);
            b.top = Round(b.top);
            b.bottom = Round(b.bottom);
        }
        // A negative scale yields the edges in reverse: scale -1 in the same example gives left
        // 108 and right 92. They must be swapped before the 1 is taken off, or the wrong side
        // would be shortened.
        if (b.left > b.right) std::swap(b.left, b.right);
        if (b.top > b.bottom) std::swap(b.top, b.bottom);
        if (integer) {
            b.right -= 1;
            b.bottom -= 1;
        }
    } else {
        float x0, y0, x1, y1;
        LocalBox(this, sprite, s, &x0, &y0, &x1, &y1);
        // In integer mode the nine-slice box already ends on its last pixel. Adding 1 here makes
        // it an end edge like the ordinary box, which offsets the 1 subtracted after rotation.
        if (s.nineSlice && integer) {
            x1 += 1;
            y1 += 1;
        }
        const float theta = i_imageangle * kPi / 180.0f;
        const float c = std::cos(theta), sn = std::sin(theta);
        // A turned corner has x = c * x + sn * y, and its two terms vary independently, so the
        // smallest sum is the sum of the smallest terms and no corner list is needed. For y the
        // sine term is subtracted, which is why top takes its maximum. At 90 degrees, a local box
        // 16 wide and 4 high from 0, 0 reaches 4 to the right and 16 up.
        b.left = i_x + std::fmin(c * x0, c * x1) + std::fmin(sn * y0, sn * y1);
        b.right = i_x + std::fmax(c * x0, c * x1) + std::fmax(sn * y0, sn * y1);
        b.top = i_y + std::fmin(c * y0, c * y1) - std::fmax(sn * x0, sn * x1);
        b.bottom = i_y + std::fmax(c * y0, c * y1) - std::fmin(sn * x0, sn * x1);
        if (integer) {
            b.left = Round(b.left);
            b.top = Round(b.top);
            b.right = Round(b.right) - 1;
            b.bottom = Round(b.bottom) - 1;
        }
    }
    // The flag mirrors the sprite's collision kind, so the shape tests can read it from the
    // instance.
    if (s.collisionKind == eSpriteCollision_Precise)
        m_Instflags |= eInstanceFlag_PreciseCollision;
    else
        m_Instflags &= ~eInstanceFlag_PreciseCollision;
    m_Instflags &= ~eInstanceFlag_BBoxDirty;
    if (updateTree) UpdateInCollisionTree(old);
}

// First stage of the point, rectangle, line and ellipse tests. It also refreshes i_bbox, which
// those tests read afterwards. The left and top edges are inclusive, while the right and bottom
// are extended by e. An instance that is gone is refused whatever its box.
bool CInstance::BoxMeets(float l, float t, float r, float b, float e) {
    // A skeleton's own box wins; otherwise an out-of-date box is computed now.
    SkeletonBox(this);
    if (m_Instflags & eInstanceFlag_BBoxDirty) ComputeBoundingBox(true);
    const SInstanceBBox& box = i_bbox;
    return !(l >= box.right + e || box.left > r || t >= box.bottom + e || box.top > b || Gone(this));
}

bool CInstance::CollidePoint(float px, float py, bool precise) {
    if (!BoxMeets(px, py, px, py, PointEdge())) return false;
    SSpriteShape s;
    // An instance without a sprite has a single-point box that integer mode can still meet; it is
    // turned away here.
    if (!MaskWithFrames(this, &s)) return false;
    const std::int32_t sprite = MaskSprite(this);
    if (s.collisionKind == eSpriteCollision_RotatedRectangle && !InstanceQuad(this, sprite, s).ContainsPoint({px, py}))
        return false;
    // This goes by the sprite's own kind and not by the instance flag, which SkeletonBox also
    // sets.
    if (precise && s.collisionKind == eSpriteCollision_Precise) {
        if (m_pSkeletonInstance) {
            const float figure[2] = {px, py};
            return SkeletonTest(this, eSkeletonTest_Point, figure, nullptr);
        }
        return Sprite_PointInMask(Placement(this, sprite, true), static_cast<std::int32_t>(Round(px)),
                                  static_cast<std::int32_t>(Round(py)));
    }
    return true;
}

bool CInstance::CollideRectangle(float x1, float y1, float x2, float y2, bool precise) {
    // The corners may come in any order; the sorted values are used from here on, except for the
    // rotated outline.
    float rl = std::fmin(x1, x2), rr = std::fmax(x1, x2), rt = std::fmin(y1, y2), rb = std::fmax(y1, y2);
    if (!BoxMeets(rl, rt, rr, rb, Edge())) return false;
    const SInstanceBBox& b = i_bbox;
    SSpriteShape s;
    if (!MaskWithFrames(this, &s)) return false;
    const std::int32_t sprite = MaskSprite(this);
    if (s.collisionKind == eSpriteCollision_RotatedRectangle) {
        // This corner order makes the rectangle's second axis the normal of its diagonal; the
        // box test above already covered the axis-aligned ones.
        const SQuad rect{{{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}};
        if (!InstanceQuad(this, sprite, s).Overlaps(rect)) return false;
    }
    const bool integer = g_InstanceSettings.integerCollisions;
    if (precise && (m_Instflags & eInstanceFlag_PreciseCollision)) {
        // Float mode hands the unrounded rectangle to the mask or skeleton test.
        if (integer) {
            rl = Round(rl);
            rt = Round(rt);
            rr = Round(rr);
            rb = Round(rb);
        }
        if (m_pSkeletonInstance) {
            const float figure[4] = {rl, rt, rr, rb};
            return SkeletonTest(this, eSkeletonTest_Rectangle, figure, nullptr);
        }
        return Sprite_MaskCollidesWithRect(Placement(this, sprite, true), SInstanceBBox{rl, rt, rr, rb});
    }
    // In integer mode the box overlap settles it. In float mode the shared area, the larger of the
    // starts to the smaller of the ends, must also span a pixel boundary both ways.
    if (integer) return true;
    return CoversAPixel(std::fmax(rl, b.left), std::fmax(rt, b.top), std::fmin(rr, b.right), std::fmin(rb, b.bottom));
}

bool CInstance::CollideLine(float x1, float y1, float x2, float y2, bool precise) {
    const float e = PointEdge();
    if (!BoxMeets(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2), e)) return false;
    const SInstanceBBox& b = i_bbox;
    // Both coordinates are swapped together, so it remains the same line, now running left to
    // right as the clipping expects.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clip to the box's columns; the x range above guarantees x2 > x1 wherever a clip divides.
    if (b.left > x1) {
        // For a line from 0, 0 to 20, 10 and a box starting at 10, y1 becomes 0 + 10 * 10 / 20 =
        // 5. The y must be worked out before x1 is overwritten.
        y1 += (b.left - x1) * (y2 - y1) / (x2 - x1);
        x1 = b.left;
    }
    if (b.right + e < x2) {
        // Uses the ends already clipped on the left, which keep the same slope. Continuing the
        // example with an end at 15, y2 is 10 - 5 * 5 / 10 = 7.5.
        y2 += (b.right + e - x2) * (y2 - y1) / (x2 - x1);
        x2 = b.right + e;
    }
    // Once the line spans only the box's columns, it misses exactly when both ends are above the
    // box or both are below it.
    if ((b.top > y1 && b.top > y2) || (y1 >= b.bottom + e && y2 >= b.bottom + e)) return false;
    SSpriteShape s;
    if (!MaskWithFrames(this, &s)) return false;
    const std::int32_t sprite = MaskSprite(this);
    if (s.collisionKind == eSpriteCollision_RotatedRectangle &&
        !InstanceQuad(this, sprite, s).OverlapsSegment({x1, y1}, {x2, y2}))
        return false;
    if (precise && (m_Instflags & eInstanceFlag_PreciseCollision)) {
        if (m_pSkeletonInstance) {
            const float figure[4] = {x1, y1, x2, y2};
            return SkeletonTest(this, eSkeletonTest_Line, figure, nullptr);
        }
        // The mask test receives the clipped ends, not the ones the caller passed.
        return Sprite_MaskCollidesWithLine(Placement(this, sprite, true), Round(x1), Round(y1), Round(x2), Round(y2));
    }
    return true;
}

bool CInstance::CollideEllipse(float x1, float y1, float x2, float y2, bool precise) {
    if (!BoxMeets(std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2), PointEdge()))
        return false;
    const SInstanceBBox& b = i_bbox;
    // A side that rounds to nothing, such as 10.2 to 10.4, would make a radius of 0 and a division
    // by zero below, so a flat ellipse is tested as a rectangle.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return CollideRectangle(x1, y1, x2, y2, precise);
    const float rl = Round(std::fmin(x1, x2)), rr = Round(std::fmax(x1, x2));
    const float rt = Round(std::fmin(y1, y2)), rb = Round(std::fmax(y1, y2));
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // If the centre lies within the box's columns or rows, the ellipse's furthest point along the
    // other axis reaches the box whenever the rectangles overlap, so no corner check is needed.
    if ((cx < b.left || cx > b.right) && (cy < b.top || cy > b.bottom)) {
        // The centre is off both of the box's bands: only a corner of the box can be inside.
        const float ecx = (rl + rr) / 2, ecy = (rt + rb) / 2, erx = (rr - rl) / 2, ery = (rb - rt) / 2;
        auto inside = [&](float px, float py) {
            // Scales the offset by the radii so the ellipse becomes a unit circle. With centre 10,
            // 5 and radii 10 and 5, corner 16, 8 gives 0.36 + 0.36 = 0.72 and is inside; 18, 9
            // gives 1.28 and is not.
            const float u = (px - ecx) / erx, v = (py - ecy) / ery;
            return u * u + v * v <= 1;
        };
        if (!inside(b.left, b.top) && !inside(b.left, b.bottom) && !inside(b.right, b.top) &&
            !inside(b.right, b.bottom))
            return false;
    }
    SSpriteShape s;
    if (!MaskWithFrames(this, &s)) return false;
    const std::int32_t sprite = MaskSprite(this);
    if (s.collisionKind == eSpriteCollision_RotatedRectangle &&
        !InstanceQuad(this, sprite, s).OverlapsEllipse({cx, cy}, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2))
        return false;
    if (precise && (m_Instflags & eInstanceFlag_PreciseCollision)) {
        const SInstanceBBox rect{rl, rt, rr, rb};
        if (m_pSkeletonInstance) {
            const float figure[4] = {rl, rt, rr, rb};
            return SkeletonTest(this, eSkeletonTest_Ellipse, figure, nullptr);
        }
        return Sprite_MaskCollidesWithEllipse(Placement(this, sprite, true), rect);
    }
    return true;
}

// Tests two instances in order of cost: skeletons are sent off first, then come the boxes, the
// rotated outlines and the masks. With refreshBoxes false the caller must have brought both boxes
// up to date already.
bool CInstance::CollideInstance(CInstance* other, bool refreshBoxes) {
    if (other == this || !other || Gone(this) || Gone(other)) return false;
    // A skeleton is used only when no mask sprite overrides it. In the next line the pair is
    // turned round so that the skeleton's owner is the one making the call.
    if (m_pSkeletonInstance && i_maskindex < 0) return CollideSkeletons(other, true);
    if (other->m_pSkeletonInstance && other->i_maskindex < 0) return other->CollideSkeletons(this, true);
    if (refreshBoxes) {
        if (m_Instflags & eInstanceFlag_BBoxDirty) ComputeBoundingBox(true);
        if (other->m_Instflags & eInstanceFlag_BBoxDirty) other->ComputeBoundingBox(true);
    }
    const float e = Edge();
    const SInstanceBBox &a = i_bbox, &o = other->i_bbox;
    if (o.left >= a.right + e || a.left >= o.right + e || o.top >= a.bottom + e || a.top >= o.bottom + e) return false;
    SSpriteShape sa, so;
    if (!MaskWithFrames(this, &sa) || !MaskWithFrames(other, &so)) return false;
    const std::int32_t spriteA = MaskSprite(this), spriteO = MaskSprite(other);
    // One rotated rectangle is enough for both instances to be compared as outlines.
    if ((sa.collisionKind == eSpriteCollision_RotatedRectangle || so.collisionKind == eSpriteCollision_RotatedRectangle) &&
        !InstanceQuad(this, spriteA, sa).Overlaps(InstanceQuad(other, spriteO, so)))
        return false;
    const bool integer = g_InstanceSettings.integerCollisions;
    // One precise sprite is enough for both to be compared as masks. Positions go in unrounded,
    // together with the integer setting.
    if (sa.collisionKind == eSpriteCollision_Precise || so.collisionKind == eSpriteCollision_Precise) {
        const CProfileScope zone(PROFILE_PHASE, PHASE_PRECISE_COLLISION);
        return Sprite_MasksCollide(Placement(this, spriteA, false), Placement(other, spriteO, false), integer);
    }
    if (integer) return true;
    return CoversAPixel(std::fmax(a.left, o.left), std::fmax(a.top, o.top), std::fmin(a.right, o.right),
                        std::fmin(a.bottom, o.bottom));
}

// Pair test for when this instance is the one with the skeleton. Both boxes are refreshed, from a
// skeleton where it gives one, before they are compared.
bool CInstance::CollideSkeletons(CInstance* other, bool precise) {
    SkeletonBox(this);
    SkeletonBox(other);
    if (m_Instflags & eInstanceFlag_BBoxDirty) ComputeBoundingBox(true);
    if (other->m_Instflags & eInstanceFlag_BBoxDirty) other->ComputeBoundingBox(true);
    const float e = PointEdge();
    const SInstanceBBox &a = i_bbox, &o = other->i_bbox;
    // The two sides differ: this instance's right and bottom use the point tolerance, while the
    // other's get a whole pixel in both modes. Another box ending at 19 is thus still met by a
    // left edge at 19.5.
    if (o.left >= a.right + e || a.left >= o.right + 1 || o.top >= a.bottom + e || a.top >= o.bottom + 1) return false;
    SSpriteShape so;
    if (!MaskWithFrames(other, &so)) return false;
    SSpriteShape own;
    const bool ownPrecise = Shape(i_spriteindex, &own) && own.collisionKind == eSpriteCollision_Precise;
    // Either sprite being precise calls for the skeleton test; otherwise the box overlap is the
    // answer.
    if (precise && (ownPrecise || so.collisionKind == eSpriteCollision_Precise))
        return SkeletonTest(this, eSkeletonTest_Instance, nullptr, other);
    return true;
}
