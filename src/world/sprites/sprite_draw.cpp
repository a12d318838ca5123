// One frame of a sprite on the screen: frame choice, the visibility test against the culled
// view, then the renderer of the sprite's kind: vector frames, nine-slice panels, or the page-entry
// or texture-id draws of the graphics core, or the skeleton drawing.
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

namespace {

constexpr float kPi = 3.1415927f;

// C++ keeps the sign of the dividend, so -1 % 4 is -1 and needs the count added to become 3. The
// count must not be 0; each draw returns on m_numFrames <= 0 before it gets here.
int WrapFrame(int frame, int count) {
    const int f = frame % count;
    return f < 0 ? f + count : f;
}

// Whether a reach r around (cx, cy) meets the culled view; NaN anywhere is unseen. The view
// bounds are flat: under a perspective camera of a layer game they say nothing, and all is drawn.
bool Visible(float cx, float cy, float r) {
    // Must come before the bounds are read, so that the test works on the current view.
    GR_UpdateCullBounds();
    if (g_GraphicsFrame.cullSuspended) return true;
    const float* b = g_GraphicsFrame.cullBounds;
    // The bounds run left, top, right, bottom, and the reach is tested as a square. With a right
    // bound of 320, a centre at x 330 and a reach of 16 pass, as 16 >= 10; at x 340 they fail, as
    // 16 < 20.
    if (r >= b[1] - cy && r >= cy - b[3] && r >= b[0] - cx && r >= cx - b[2]) return true;
    return g_InstanceSettings.layerMode && g_CameraHooks.activeCameraIsPerspective &&
           g_CameraHooks.activeCameraIsPerspective();
}

int TextureId(const CSprite& s, int frame) {
    // Gives -1 when there is no texture for the frame. Callers pass a wrapped frame, so a negative
    // index does not arise here.
    return (s.m_textures && frame < s.m_numTextures) ? s.m_textures[frame] : -1;
}

// The number in the line tells which draw call failed, as each call site outside Draw passes its
// own. A new call site should take an unused one, or the log can no longer tell them apart.
void Failed(const CSprite& s, int code) {
    if (code < 0)
        MAIN_CONSOLE("Error attempting to draw sprite %s\n", s.m_name ? s.m_name : "");
    else
        MAIN_CONSOLE("Error attempting to draw sprite (%d) %s\n", code, s.m_name ? s.m_name : "");
}

// The dispatch by kind shared by Draw and DrawInstance; codes name the failure line (-1 plain).
void DrawFrame(CSprite& s, int frame, float x, float y, float xscale, float yscale, float angle,
               std::uint32_t colour, float alpha, int entryCode, int idCode) {
    // The kind has to be settled before m_tpe is looked at: in a vector sprite read from the file
    // it holds the entries of the vector data's images, not one per frame, so indexing it by frame
    // would be wrong.
    if (s.m_kind == eSpriteKind_Vector) {
        s.DrawVector(frame, static_cast<float>(s.m_xOrigin), static_cast<float>(s.m_yOrigin), x, y, xscale, yscale,
                     angle, colour, alpha);
        return;
    }
    // Skeletons do not come this way; Draw and DrawInstance send them off before calling.
    if (s.m_kind != eSpriteKind_Bitmap) return;
    if (s.NineSliceOn()) {
        // The panel takes a target size, not a scale: a sprite 32 wide at xscale 2 asks for 64. It
        // also takes the angle in degrees, as the vector draw does, while the calls below want
        // radians.
        s.m_nineSlice->Draw(x, y, static_cast<float>(s.m_width) * xscale, static_cast<float>(s.m_height) * yscale,
                            angle, colour, alpha, frame, &s, false);
        return;
    }
    const float radians = angle * kPi / 180.0f;
    const float ox = static_cast<float>(s.m_xOrigin), oy = static_cast<float>(s.m_yOrigin);
    if (s.m_tpe) {
        // A sprite with page entries uses them and its texture ids are not consulted. The frame
        // indexes the list unchecked, so it must be wrapped already.
        if (!TPE_Draw(s.m_tpe[frame], ox, oy, x, y, xscale, yscale, radians, colour, alpha)) Failed(s, entryCode);
    } else if (!Texture_Draw(TextureId(s, frame), ox, oy, x, y, xscale, yscale, radians, colour, alpha)) {
        Failed(s, idCode);
    }
}

// The instance whose skeleton state a draw of s uses: the one being drawn, when s is its sprite.
CInstance* SkeletonOwner(const CSprite& s) {
    // Null means the sprite is drawn without any instance's animation state, for example when an
    // instance draws a sprite other than its own.
    CInstance* i = g_CurrentInstance;
    return i && i->i_spriteindex == s.m_index && i->GetSkeletonInstance() ? i : nullptr;
}

// A skeleton frame: value is in the skeleton's frames (the owner's track 0 wraps it).
void DrawSkeletonFrame(CSprite& s, float value, float x, float y, float xscale, float yscale, float angle,
                       std::uint32_t colour, float alpha, CInstance* owner) {
    if (s.m_skeleton) s.m_skeleton->DrawInstance(value, x, y, xscale, yscale, angle, colour, alpha, owner);
}

// The frame value of a subimage: wrapped by the owner's animation, else by the first animation.
float SkeletonValue(CSprite& s, float subimage, CInstance* owner) {
    if (owner) return PositiveFmod(subimage, owner->GetSkeletonInstance()->GetAnimationFrames(&s, 0));
    // With no animation there is no length to wrap by, so the value passes through as it came.
    if (!s.m_skeleton || s.m_skeleton->m_data.animations.empty()) return subimage;
    // Rate times duration gives the length in frames: 30 and 2 make 60, so a subimage of 75
    // becomes 15.
    const float length = Skeleton_FrameRate(&s) * s.m_skeleton->m_data.animations.front()->duration;
    return PositiveFmod(subimage, length);
}

// Instance draws: image_index wrapped by the length of track 0, the instance current meanwhile.
void DrawSkeletonInstance(CSprite& s, CInstance* i, float xscale, float yscale, float angle, std::uint32_t colour,
                          float alpha) {
    // SkeletonOwner looks at g_CurrentInstance, so i has to be in place before it is asked and
    // stay there through the draw. The earlier instance is put back at the end, which lets this
    // run inside another instance's draw.
    CInstance* const previous = g_CurrentInstance;
    g_CurrentInstance = i;
    CInstance* owner = SkeletonOwner(s);
    const float frames = owner ? owner->GetSkeletonInstance()->GetAnimationFrames(&s, 0) : 0;
    // A length of 0, from no owner or an empty track, leaves image_index unwrapped and avoids a
    // modulus by 0.
    const float value = frames > 0 ? PositiveFmod(i->GetImageIndex(), frames) : i->GetImageIndex();
    DrawSkeletonFrame(s, value, i->i_x, i->i_y, xscale, yscale, angle, colour, alpha, owner);
    g_CurrentInstance = previous;
}

void RefuseNineSlice() {
    Error_Raise("This function can't be used to draw sprites that have nine-slice drawing enabled");
}

}  // namespace

void CSprite::Draw(float subimage, float x, float y, float xscale, float yscale, float angle, std::uint32_t colour,
                   float alpha) {
    // Closed by the scope's end also when an error leaves the draw.
    const CProfileScope zone(PROFILE_PHASE, PHASE_SPRITE_DRAW);
    // For a sprite with a sequence a negative subimage draws nothing; for the others it wraps
    // round from the last frame.
    if (m_numFrames <= 0 || (m_sequence && subimage < 0)) return;
    // Skeletons leave before the frame wrap and the visibility test. Their m_numFrames is set to
    // the largest int on loading, which passes the check above but says nothing of the animation's
    // length; SkeletonValue wraps by that instead.
    if (m_kind == eSpriteKind_Skeleton) {
        CInstance* owner = SkeletonOwner(*this);
        return DrawSkeletonFrame(*this, SkeletonValue(*this, subimage, owner), x, y, xscale, yscale, angle, colour,
                                 alpha, owner);
    }
    // Floor sends -0.5 to -1 and so to the last frame. DrawInstance and DrawSimple cast instead,
    // which makes -0.5 frame 0.
    const int frame = WrapFrame(static_cast<int>(std::floor(subimage)), m_numFrames);
    // The reach is centred on the draw position and takes the larger scale without its sign, so
    // mirroring does not shrink it and the angle need not be known.
    if (!Visible(x, y, static_cast<float>(m_boundingRadius) * std::fmax(std::fabs(xscale), std::fabs(yscale))))
        return;
    DrawFrame(*this, frame, x, y, xscale, yscale, angle, colour, alpha, -1, -1);
}

// Position, scale, angle, blend and alpha all come from the instance, which must not be null. A
// skeleton is drawn without the visibility test.
void CSprite::DrawInstance(CInstance* i) {
    const CProfileScope zone(PROFILE_PHASE, PHASE_SPRITE_DRAW);
    if (m_numFrames <= 0) return;
    if (m_kind == eSpriteKind_Skeleton)
        return DrawSkeletonInstance(*this, i, i->i_imagescalex, i->i_imagescaley, i->i_imageangle,
                                    static_cast<std::uint32_t>(i->i_imageblend), i->i_imagealpha);
    const float r = static_cast<float>(m_boundingRadius) * std::fmax(std::fabs(i->i_imagescalex), std::fabs(i->i_imagescaley));
    if (!Visible(i->i_x, i->i_y, r)) return;
    const int frame = WrapFrame(static_cast<int>(i->GetImageIndex()), m_numFrames);
    // 3 marks a failed page-entry draw in the console line, 4 a failed texture-id draw.
    DrawFrame(*this, frame, i->i_x, i->i_y, i->i_imagescalex, i->i_imagescaley, i->i_imageangle,
              static_cast<std::uint32_t>(i->i_imageblend), i->i_imagealpha, 3, 4);
}

void CSprite::DrawSimple(float subimage, float x, float y) {
    const CProfileScope zone(PROFILE_PHASE, PHASE_SPRITE_DRAW_SIMPLE);
    if (m_numFrames <= 0 || (m_sequence && subimage < 0)) return;
    // The subimage goes on as it is, without the wrap that Draw applies through SkeletonValue.
    if (m_kind == eSpriteKind_Skeleton)
        return DrawSkeletonFrame(*this, subimage, x, y, 1, 1, 0, 0xFFFFFFFFu, 1, SkeletonOwner(*this));
    const int frame = WrapFrame(static_cast<int>(subimage), m_numFrames);
    if (!Visible(x, y, static_cast<float>(m_boundingRadius))) return;
    // The vector and nine-slice forms draw opaque; only the bitmap form takes the draw alpha.
    if (m_kind == eSpriteKind_Vector) {
        DrawVector(frame, static_cast<float>(m_xOrigin), static_cast<float>(m_yOrigin), x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
        return;
    }
    if (m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceOn()) {
        m_nineSlice->Draw(x, y, static_cast<float>(m_width), static_cast<float>(m_height), 0, 0xFFFFFFFFu, 1,
                          static_cast<int>(subimage), this, false);
        return;
    }
    // With no scale or angle the origin is simply taken off beforehand: x 100 with an origin of 16
    // puts the left edge at 84.
    const float left = x - static_cast<float>(m_xOrigin), top = y - static_cast<float>(m_yOrigin);
    if (m_tpe) {
        if (!TPE_DrawSimple(m_tpe[frame], left, top)) Failed(*this, 7);
    } else if (!Texture_DrawSimple(TextureId(*this, frame), left, top)) {
        Failed(*this, 6);
    }
}

// Takes only the position and image_index from the instance; its scale, angle, blend and alpha are
// left out, and scale 1, angle 0 and white stand in where the draw asks for them.
void CSprite::DrawInstanceSimple(CInstance* i) {
    if (m_kind == eSpriteKind_Skeleton) {
        if (m_numFrames > 0) DrawSkeletonInstance(*this, i, 1, 1, 0, 0xFFFFFFFFu, 1);
        return;
    }
    if (!Visible(i->i_x, i->i_y, static_cast<float>(m_boundingRadius))) return;
    if (m_numFrames <= 0) return;
    const int frame = WrapFrame(static_cast<int>(i->GetImageIndex()), m_numFrames);
    if (m_kind == eSpriteKind_Vector) {
        DrawVector(frame, static_cast<float>(m_xOrigin), static_cast<float>(m_yOrigin), i->i_x, i->i_y, 1, 1, 0,
                   0xFFFFFFFFu, 1);
        return;
    }
    if (m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceOn()) {
        const float count = static_cast<float>(m_numFrames);
        // The first fmod keeps the sign, adding the count makes it positive, and the second brings
        // it back below the count. With 4 frames, -0.5 becomes 3.5 and draws frame 3, and 5
        // becomes 1.
        const float wrapped = std::fmod(std::fmod(static_cast<float>(i->GetImageIndex()), count) + count, count);
        m_nineSlice->Draw(i->i_x, i->i_y, static_cast<float>(m_width), static_cast<float>(m_height), 0, 0xFFFFFFFFu,
                          1, static_cast<int>(wrapped), this, false);
        return;
    }
    const float left = i->i_x - static_cast<float>(m_xOrigin), top = i->i_y - static_cast<float>(m_yOrigin);
    if (m_tpe) {
        if (!TPE_DrawSimple(m_tpe[frame], left, top)) Failed(*this, 9);
    } else if (!Texture_DrawSimple(TextureId(*this, frame), left, top)) {
        Failed(*this, 8);
    }
}

void CSprite::DrawGeneral(int subimage, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, std::uint32_t c1, std::uint32_t c2,
                          std::uint32_t c3, std::uint32_t c4, float alpha) {
    // Only bitmap frames have a source rectangle to cut from; other kinds draw nothing and raise
    // no error.
    if (m_numFrames <= 0 || (m_sequence && subimage < 0) || m_kind != eSpriteKind_Bitmap) return;
    const int frame = WrapFrame(subimage, m_numFrames);
    const float t = static_cast<float>(static_cast<double>(angle) * 3.141592653589793 / 180.0);
    const float s = std::fmax(xscale, yscale);
    // (x, y) is a corner of the drawn rectangle, so its turned centre is worked out for the
    // visibility test. For 40 by 30 at scale 1, angle 0 gives (x + 20, y + 15) and angle 90 gives
    // (x + 15, y - 20).
    const float cx = x + (std::cos(t) * width / 2 + std::sin(t) * height / 2) * s;
    const float cy = y - (std::sin(t) * width / 2 - std::cos(t) * height / 2) * s;
    // Half the diagonal reaches the corners at any angle: 40 by 30 has a diagonal of 50 and so a
    // reach of 25.
    if (!Visible(cx, cy, std::sqrt(width * width + height * height) * s * 0.5f)) return;
    // Placed after the visibility test, so a draw outside the view returns quietly and one in view
    // raises the error.
    if (NineSliceOn()) return RefuseNineSlice();
    const float radians = angle * kPi / 180.0f;
    if (m_tpe) {
        if (!TPE_DrawGeneral(m_tpe[frame], left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4,
                             alpha))
            Failed(*this, 14);
    } else if (!Texture_DrawGeneral(TextureId(*this, frame), left, top, width, height, x, y, xscale, yscale, radians,
                                    c1, c2, c3, c4, alpha)) {
        Failed(*this, 15);
    }
}

// Makes no visibility test, so a nine-slice sprite raises the error wherever it is drawn. The 0
// passed after the scales is the angle.
void CSprite::DrawPart(int subimage, float left, float top, float width, float height, float x, float y,
                       float xscale, float yscale, std::uint32_t colour, float alpha) {
    if (m_numFrames <= 0 || (m_sequence && subimage < 0) || m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceOn()) return RefuseNineSlice();
    const int frame = WrapFrame(subimage, m_numFrames);
    if (m_tpe) {
        if (!TPE_DrawPart(m_tpe[frame], left, top, width, height, x, y, xscale, yscale, 0, colour, alpha))
            Failed(*this, 12);
    } else if (!Texture_DrawPart(TextureId(*this, frame), left, top, width, height, x, y, xscale, yscale, 0, colour,
                                 alpha)) {
        Failed(*this, 13);
    }
}

void CSprite::DrawPos(int subimage, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      std::uint32_t colour, float alpha) {
    // This draw works from page entries alone; a sprite that has just texture ids draws nothing
    // and logs nothing.
    if (m_numFrames <= 0 || (m_sequence && subimage < 0) || !m_tpe || m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceOn()) return RefuseNineSlice();
    if (!TPE_DrawPos(m_tpe[WrapFrame(subimage, m_numFrames)], x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        Failed(*this, 5);
}

void CSprite::DrawStretched(int subimage, float x, float y, float width, float height, std::uint32_t colour,
                            float alpha) {
    // The sprite's own size divides the target size below, so a sprite of zero size must stop
    // here. A target of zero or negative size draws nothing, so this call cannot mirror.
    if (m_numFrames <= 0 || width <= 0 || height <= 0 || m_width <= 0 || m_height <= 0) return;
    if (m_sequence && subimage < 0) return;
    const int frame = WrapFrame(subimage, m_numFrames);
    // A sprite 32 wide stretched to 80 gets a scale of 2.5. The draws below pass an origin of 0,
    // so (x, y) is the top left corner whatever the sprite's origin is.
    const float xs = width / static_cast<float>(m_width), ys = height / static_cast<float>(m_height);
    if (m_kind == eSpriteKind_Vector) return DrawVector(frame, 0, 0, x, y, xs, ys, 0, colour, alpha);
    if (m_kind != eSpriteKind_Bitmap) return;
    // The panel gets the wanted size itself, not the scales, and the last argument is true here
    // where the other draws pass false.
    if (NineSliceOn()) return m_nineSlice->Draw(x, y, width, height, 0, colour, alpha, frame, this, true);
    if (m_tpe) {
        if (!TPE_Draw(m_tpe[frame], 0, 0, x, y, xs, ys, 0, colour, alpha)) Failed(*this, 10);
    } else if (!Texture_Draw(TextureId(*this, frame), 0, 0, x, y, xs, ys, 0, colour, alpha)) {
        Failed(*this, 11);
    }
}

// There is no visibility test around (x, y), because the tiles may fill an area far from that
// point. The vector form has its own tiling, and a skeleton draws nothing.
void CSprite::DrawTiled(int subimage, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                        float areaLeft, float areaTop, float areaWidth, float areaHeight, std::uint32_t colour,
                        float alpha) {
    if (m_numFrames <= 0 || (m_sequence && subimage < 0)) return;
    if (m_kind == eSpriteKind_Vector)
        return DrawVectorTiled(WrapFrame(subimage, m_numFrames), x, y, xscale, yscale, htiled, vtiled, areaLeft,
                               areaTop, areaWidth, areaHeight, colour, alpha);
    if (m_kind != eSpriteKind_Bitmap) return;
    if (NineSliceOn()) return RefuseNineSlice();
    // One wrapped frame serves the whole tiled area.
    const int frame = WrapFrame(subimage, m_numFrames);
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    if (m_tpe) {
        if (!TPE_DrawTiled(m_tpe[frame], ox, oy, x, y, xscale, yscale, htiled, vtiled, areaLeft, areaTop, areaWidth,
                           areaHeight, colour, alpha))
            Failed(*this, 16);
    } else if (!Texture_DrawTiled(TextureId(*this, frame), ox, oy, x, y, xscale, yscale, htiled, vtiled, areaLeft,
                                  areaTop, areaWidth, areaHeight, colour, alpha)) {
        Failed(*this, 17);
    }
}
