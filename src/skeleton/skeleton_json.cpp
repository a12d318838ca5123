// Reads the exporter's JSON skeleton: bones, slots, IK, transform and path constraints, skins
// (both the array form and the older object form, with the constraints they bring), region,
// mesh (weighted or not), bounding-box, clipping and path attachments, events and animations
// with bone, slot-colour, attachment, deform, draw-order, event and constraint timelines, in the
// older and the newer (split, curves in the keys' units) forms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "json_document.h"
#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {

const SJsonNode* Get(const SJsonNode* o, const char* key) { return Json_Member(o, key); }

// A missing or null member, or one of another kind such as a number in quotes, gives the fallback.
float Num(const SJsonNode* o, const char* key, float fallback) {
    const SJsonNode* v = Get(o, key);
    return Json_IsNumber(v) ? static_cast<float>(Json_Real(v)) : fallback;
}

// Only real strings count; a number given where a text belongs gives the fallback.
std::string Text(const SJsonNode* o, const char* key, const std::string& fallback = {}) {
    const SJsonNode* v = Get(o, key);
    return v && v->kind == eJsonKind::String ? v->text : fallback;
}

// A whole number for a value that is no index (event numbers): clamped into int's range.
int Whole(float v) {
    // NaN is the one value that differs from itself. The limits are the largest float below 2^31
    // and its negative, since int's own maximum would round up to 2^31 as a float and no longer
    // fit the cast.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// Only true and false count; 0 and 1 give the fallback.
bool Bool(const SJsonNode* o, const char* key, bool fallback) {
    const SJsonNode* v = Get(o, key);
    return v && v->kind == eJsonKind::Boolean ? v->integer != 0 : fallback;
}

bool IsArray(const SJsonNode* o) { return Json_IsArray(o); }
bool IsObject(const SJsonNode* o) { return Json_IsObject(o); }

// "RRGGBBAA" (or "RRGGBB") as a colour.
SColour ParseColour(const std::string& hex, SColour fallback) {
    // An empty or missing text ends here as well, so callers can pass Text's result straight in.
    if (hex.size() < 6) return fallback;
    // Two hex digits become 0 to 1: "ff800080" gives red 1, green 128/255, blue 0 and alpha
    // 128/255, while "ff8000" has alpha 1.
    auto byte = [&](std::size_t at) {
        return static_cast<float>(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16)) / 255.0f;
    };
    return SColour{byte(0), byte(2), byte(4), hex.size() >= 8 ? byte(6) : 1.0f};
}

// Matches exact spellings; an unknown mode is treated as normal rather than refused.
eTransformMode Mode(const std::string& s) {
    if (s == "onlyTranslation") return eTransformMode::OnlyTranslation;
    if (s == "noRotationOrReflection") return eTransformMode::NoRotationOrReflection;
    if (s == "noScale") return eTransformMode::NoScale;
    if (s == "noScaleOrReflection") return eTransformMode::NoScaleOrReflection;
    return eTransformMode::Normal;
}

// An unknown blend name falls back to normal, as in Mode.
eBlendMode Blend(const std::string& s) {
    if (s == "additive") return eBlendMode::Additive;
    if (s == "multiply") return eBlendMode::Multiply;
    if (s == "screen") return eBlendMode::Screen;
    return eBlendMode::Normal;
}

// One float per element, so positions are kept: an element that is null or no number becomes 0. A
// missing array gives an empty list.
std::vector<float> Floats(const SJsonNode* a) {
    std::vector<float> out;
    out.reserve(Json_Elements(a).size());
    for (const SJsonNode& e : Json_Elements(a)) out.push_back(static_cast<float>(Json_Real(Json_Value(e))));
    return out;
}

// Fills data from the JSON tree, starting at Read. Names are resolved to indices or pointers while
// reading, so what is referred to must be read first: bones, then slots, constraints, skins,
// events and animations. Each step returns false once Fail has set the error, and the callers pass
// that straight up, leaving data half filled for SkeletonData_ReadJson to clear.
struct SReader {
    const SAtlas& atlas;
    SSkeletonData& data;
    std::string& error;
    bool newerCurves = false;  // exports from major version 4 on: curves in the keys' own units
    // Each name's first bone, slot and constraint of each kind, so that a file of many thousand
    // names is not searched once per reference.
    using TNameIndex = std::unordered_map<std::string, int>;
    TNameIndex boneIndex{}, slotIndex{}, ikIndex{}, transformIndex{}, pathIndex{};

    // Gives -1 for an unknown name. Callers either refuse it or, for a clipping attachment's end
    // slot, store it.
    static int Find(const TNameIndex& index, const std::string& name) {
        const auto it = index.find(name);
        return it == index.end() ? -1 : it->second;
    }

    // Returns false so that a reader can set the error and leave in one statement.
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }

    // Reads one attachment and files it in the skin under its slot and the name the skin uses. A
    // null node still makes a region attachment with default values, as every lookup then falls
    // back.
    bool ReadAttachment(SSkin& skin, int slot, const std::string& name, const SJsonNode* o) {
        auto a = std::make_shared<SAttachment>();
        // The attachment's own "name" replaces the skin's name here and as the default path, but
        // not as the key of the entry.
        a->name = Text(o, "name", name);
        const std::string type = Text(o, "type", "region");
        if (type == "region") {
            a->type = eAttachmentType::Region;
            a->path = Text(o, "path", a->name);
            a->x = Num(o, "x", 0);
            a->y = Num(o, "y", 0);
            a->rotation = Num(o, "rotation", 0);
            a->scaleX = Num(o, "scaleX", 1);
            a->scaleY = Num(o, "scaleY", 1);
            a->width = Num(o, "width", 32);
            a->height = Num(o, "height", 32);
            a->colour = ParseColour(Text(o, "color"), SColour{});
            const SAtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (region attachment: " + name + ")");
            // The texture is taken from the page now, so pages need theirs before the skeleton is
            // read. The page index comes from Atlas_Read and points at an existing page.
            a->texture = atlas.pages[static_cast<std::size_t>(region->page)].texture;
            // Corners run (u, v2), (u, v), (u2, v), (u2, v2), the order UpdateOffsets writes the
            // positions in; the two must stay in step. For a rotated region, corner 0 takes the
            // second pair, (u, v), and corner 3 takes the first.
            const float u[4] = {region->u, region->u, region->u2, region->u2};
            const float v[4] = {region->v2, region->v, region->v, region->v2};
            for (int i = 0; i < 4; ++i) {
                // A rotated region's corners turn one step on the page.
                const int k = region->rotate ? (i + 1) % 4 : i;
                a->uvs[i * 2] = u[k];
                a->uvs[i * 2 + 1] = v[k];
            }
            // Comes after position, size, scale and rotation are set, since the offsets are
            // computed from them.
            a->UpdateOffsets();
        } else if (type == "boundingbox" || type == "clipping") {
            a->type = type == "clipping" ? eAttachmentType::Clipping : eAttachmentType::BoundingBox;
            a->vertices = Floats(Get(o, "vertices"));
            // The default fits plain x, y pairs; weighted vertices need "vertexCount", because
            // their list is longer than two numbers a vertex.
            const float count = Num(o, "vertexCount", static_cast<float>(a->vertices.size() / 2));
            // Written as a negated test so that NaN is refused too, and placed first so that only
            // a count in range is cast to int.
            if (!(count >= 0 && count < 65536) || !ReadVertices(*a, static_cast<int>(count)))
                return Fail("Malformed vertices (attachment: " + name + ")");
            if (a->type == eAttachmentType::Clipping) {
                // An unknown or missing end slot gives -1, and then CClipper::EndSlot does not end
                // the clip.
                a->endSlot = Find(slotIndex, Text(o, "end"));
            }
        } else if (type == "mesh") {
            a->type = eAttachmentType::Mesh;
            a->path = Text(o, "path", a->name);
            a->vertices = Floats(Get(o, "vertices"));
            a->meshUvs = Floats(Get(o, "uvs"));
            const std::vector<float> triangles = Floats(Get(o, "triangles"));
            a->colour = ParseColour(Text(o, "color"), SColour{});
            // A mesh has one uv pair per vertex, so the uvs give the vertex count. Staying below
            // 65536 lets every vertex index fit 16 bits.
            if (a->meshUvs.size() % 2 != 0 || a->meshUvs.size() / 2 >= 65536 ||
                !ReadVertices(*a, static_cast<int>(a->meshUvs.size() / 2)))
                return Fail("Malformed vertices (attachment: " + name + ")");
            // Checked before the indices are copied, so the stored list is made of whole
            // triangles.
            if (triangles.size() % 3 != 0) return Fail("Mesh triangle out of range (attachment: " + name + ")");
            for (float t : triangles) {
                // The negated test catches NaN as well. A fraction such as 2.5 passes and is cut
                // to 2 by the cast.
                if (!(t >= 0 && t < static_cast<float>(a->vertexCount)))
                    return Fail("Mesh triangle out of range (attachment: " + name + ")");
                a->triangles.push_back(static_cast<std::uint16_t>(t));
            }
            const SAtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (mesh attachment: " + name + ")");
            a->texture = atlas.pages[static_cast<std::size_t>(region->page)].texture;
            // Mesh uvs run from 0 to 1 across the region and are stretched onto the page here:
            // with u = 0.25 and u2 = 0.75, a mesh u of 0.5 becomes 0.25 + 0.5 * 0.5 = 0.5.
            for (std::size_t i = 0; i + 1 < a->meshUvs.size(); i += 2) {
                a->meshUvs[i] = region->u + a->meshUvs[i] * (region->u2 - region->u);
                a->meshUvs[i + 1] = region->v + a->meshUvs[i + 1] * (region->v2 - region->v);
            }
        } else if (type == "path") {
            a->type = eAttachmentType::Path;
            a->closed = Bool(o, "closed", false);
            // True unless the file says otherwise, and in that case the lengths are not checked.
            a->constantSpeed = Bool(o, "constantSpeed", true);
            a->colour = ParseColour(Text(o, "color"), SColour{});
            a->vertices = Floats(Get(o, "vertices"));
            a->lengths = Floats(Get(o, "lengths"));
            const float count = Num(o, "vertexCount", static_cast<float>(a->vertices.size() / 2));
            // Points come with their two handles; a path whose speed follows its curves needs
            // each curve's length.
            const int points = static_cast<int>(count) / 3;
            // A closed path has one more curve, from its last point back to its first. Twelve
            // vertices are four points: three curves when open, four when closed.
            const std::size_t curves = static_cast<std::size_t>(a->closed ? points : points - 1);
            // A single open point has no curve, so it is refused when the speed follows the
            // curves.
            if (!(count >= 3 && count < 65536) || static_cast<int>(count) % 3 != 0 ||
                !ReadVertices(*a, static_cast<int>(count)) ||
                (!a->constantSpeed && (a->lengths.size() < curves || curves == 0)))
                return Fail("Malformed path (attachment: " + name + ")");
        } else {
            // Success without an entry; a deform timeline that names such an attachment fails
            // later in ReadDeformKeys.
            return true;  // kinds we do not draw are left out
        }
        // A repeated slot and name within one skin replaces the earlier attachment.
        skin.entries[{slot, name}] = std::move(a);
        return true;
    }

    // Plain vertices are x, y pairs; otherwise they are weighted, and every bone index and
    // count must stay within the bones and the numbers given.
    bool ReadVertices(SAttachment& a, int count) {
        a.vertexCount = count;
        // Exactly two numbers a vertex means plain. Otherwise each vertex is a bone count followed
        // by four numbers per bone, the first of them the bone's index, so a vertex on two bones
        // takes 1 + 2 * 4 = 9 numbers.
        if (a.vertices.size() == static_cast<std::size_t>(count) * 2) return true;
        a.weighted = true;
        std::size_t at = 0;
        for (int v = 0; v < count; ++v) {
            if (at >= a.vertices.size()) return false;
            const float bones = a.vertices[at++];
            // Bounds the count before it is cast to int below; no vertex can have more bones than
            // the list has numbers.
            if (!(bones >= 0) || bones > static_cast<float>(a.vertices.size())) return false;
            for (int k = 0; k < static_cast<int>(bones); ++k, at += 4) {
                if (at + 4 > a.vertices.size()) return false;
                const float bone = a.vertices[at];
                // Needs the bones already in data. The test keeps NaN, negative and too large
                // indices out.
                if (!(bone >= 0) || bone >= static_cast<float>(data.bones.size())) return false;
                // Stored whole, so that later code can use the number as an index directly.
                a.vertices[at] = std::floor(bone);
            }
        }
        // Numbers left over mean that the vertex count and the list disagree.
        return at == a.vertices.size();
    }

    // Takes one skin's attachments, grouped by slot name. A skin without attachments is valid; a
    // slot name that does not exist fails the whole read, even when nothing is listed under it.
    bool ReadSkinSlots(SSkin& skin, const SJsonNode* slots) {
        if (!IsObject(slots)) return true;
        for (const SJsonNode& slotNameMember : Json_Members(slots)) {
            const char* slotName = slotNameMember.key;
            const SJsonNode* attachments = Json_Value(slotNameMember);
            const int slot = Find(slotIndex, slotName);
            if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
            if (!IsObject(attachments)) continue;
            for (const SJsonNode& nameMember : Json_Members(attachments)) {
                const char* name = nameMember.key;
                const SJsonNode* a = Json_Value(nameMember);
                if (!ReadAttachment(skin, slot, name, a)) return false;
            }
        }
        return true;
    }

    // The constraints a skin brings, by name.
    bool ReadSkinConstraints(SSkin& skin, const SJsonNode* s) {
        // Turns one list of names into indices in the file's order. A missing list adds nothing,
        // and an unknown name fails, so the index passed in must be complete before skins are
        // read.
        auto read = [&](const char* key, const TNameIndex& index, std::vector<int>& out) {
            const SJsonNode* names = Get(s, key);
            for (std::size_t i = 0; IsArray(names) && i < Json_Elements(names).size(); ++i) {
                const std::string name = Json_Text(Json_Element(names, i));
                const int found = Find(index, name);
                if (found < 0) return Fail(std::string("Skin constraint not found: ") + name);
                out.push_back(found);
            }
            return true;
        };
        // The three lists are read in turn, and the first failure stops the rest and keeps its
        // error.
        return read("ik", ikIndex, skin.ikConstraints) && read("transform", transformIndex, skin.transformConstraints) &&
               read("path", pathIndex, skin.pathConstraints);
    }

    bool ReadSkins(const SJsonNode* skins) {
        // The skin is stored before it is filled, so the array form can reach it again through
        // back() for its constraints. Skins are held by pointer, and defaultSkin therefore stays
        // valid while the list grows.
        auto add = [&](const std::string& name, const SJsonNode* slots) {
            data.skins.push_back(std::make_unique<SSkin>());
            data.skins.back()->name = name;
            if (name == "default") data.defaultSkin = data.skins.back().get();
            return ReadSkinSlots(*data.skins.back(), slots);
        };
        // In the array form the skin's name is a member and the attachments lie one level deeper;
        // in the object form the member's key is the name and its value the slots.
        if (IsArray(skins)) {
            for (std::size_t i = 0; i < Json_Elements(skins).size(); ++i) {
                const SJsonNode* s = Json_Element(skins, i);
                if (!add(Text(s, "name"), Get(s, "attachments")) || !ReadSkinConstraints(*data.skins.back(), s))
                    return false;
            }
        } else if (IsObject(skins)) {
            for (const SJsonNode& nameMember : Json_Members(skins)) {
                const char* name = nameMember.key;
                const SJsonNode* slots = Json_Value(nameMember);
                if (!add(name, slots)) return false;
            }
        }
        return true;
    }

    // Makes one timeline per bone and kind. An unknown bone fails the read, whereas an unknown
    // kind, or one whose keys are no array, is skipped.
    bool ReadBoneTimelines(SAnimation& anim, const SJsonNode* bones) {
        if (!IsObject(bones)) return true;
        for (const SJsonNode& boneNameMember : Json_Members(bones)) {
            const char* boneName = boneNameMember.key;
            const SJsonNode* timelines = Json_Value(boneNameMember);
            const int bone = Find(boneIndex, boneName);
            if (bone < 0) return Fail(std::string("Bone not found: ") + boneName);
            for (const SJsonNode& kindMember : Json_Members(timelines)) {
                const char* kind = kindMember.key;
                const SJsonNode* keys = Json_Value(kindMember);
                // Maps a file's timeline name to its kind. Scales rest at 1 and the others at 0,
                // which is what a key gets for a value it leaves out.
                static const struct {
                    const char* name;
                    eBoneTimeline kind;
                    float unset;  // a value a key leaves out
                    bool pair;
                } kKinds[] = {{"rotate", eBoneTimeline::Rotate, 0, false},
                              {"translate", eBoneTimeline::Translate, 0, true},
                              {"scale", eBoneTimeline::Scale, 1, true},
                              {"shear", eBoneTimeline::Shear, 0, true},
                              {"translatex", eBoneTimeline::TranslateX, 0, false},
                              {"translatey", eBoneTimeline::TranslateY, 0, false},
                              {"scalex", eBoneTimeline::ScaleX, 1, false},
                              {"scaley", eBoneTimeline::ScaleY, 1, false},
                              {"shearx", eBoneTimeline::ShearX, 0, false},
                              {"sheary", eBoneTimeline::ShearY, 0, false}};
                const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                                 [&](const auto& k) { return std::strcmp(k.name, kind) == 0; });
                if (found == std::end(kKinds) || !IsArray(keys)) continue;
                SBoneTimeline t;
                t.bone = bone;
                t.kind = found->kind;
                for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
                    const SJsonNode* key = Json_Element(keys, i);
                    t.times.push_back(Num(key, "time", 0));
                    if (!found->pair) {
                        // "angle" is looked for first, then "value", then the kind's resting
                        // value.
                        t.a.push_back(Num(key, "angle", Num(key, "value", found->unset)));
                        // Single-valued kinds fill b as well, so a and b both hold one number per
                        // key as FitCurves expects.
                        t.b.push_back(0);
                    } else {
                        t.a.push_back(Num(key, "x", found->unset));
                        t.b.push_back(Num(key, "y", found->unset));
                    }
                    // Two curves are stored per key for every kind. A newer single-valued key
                    // gives four numbers, which go to a, and b's curve stays linear.
                    ReadCurve(key, 2, t.stepped, t.curves);
                }
                // Has to wait until all keys are in, because a curve is measured against the key
                // after it.
                FitCurves(t.times, {&t.a, &t.b}, t.curves);
                // The last key is taken as the latest, so keys are expected in time order.
                if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                anim.bones.push_back(std::move(t));
            }
        }
        return true;
    }

    // A key's curve to the next: "stepped", linear, or a bezier per value. Older exports give
    // one as four numbers in the key's unit square for every value; newer ones four per value
    // in the keys' own units, brought to the unit square by FitCurves.
    void ReadCurve(const SJsonNode* key, std::size_t values, std::vector<std::uint8_t>& stepped,
                   std::vector<float>& curves) const {
        // Appends one stepped flag and four floats per value for each key, whatever the key holds.
        // Value v of key k is therefore found at (k * values + v) * 4, which FitCurves and the
        // callers rely on.
        const SJsonNode* curve = Get(key, "curve");
        // A curve given as an array is no string, so Text returns an empty one and the key is not
        // stepped.
        stepped.push_back(Text(key, "curve") == "stepped");
        const std::size_t given = Json_Elements(curve).size();
        for (std::size_t v = 0; v < values; ++v) {
            // A first number of -1 marks a linear curve, and it stays when no usable numbers are
            // given.
            float c[4] = {-1, 0, 0, 0};
            const std::size_t at = newerCurves ? v * 4 : 0;
            // Older curves must have exactly four numbers, and all values share them. A newer
            // curve may be shorter than expected: with two values and four numbers, the first
            // value gets its bezier and the second stays linear.
            if (given == (newerCurves ? values * 4 : 4) || (newerCurves && given >= at + 4))
                for (std::size_t i = 0; i < 4; ++i)
                    c[i] = static_cast<float>(Json_Real(Json_Element(curve, at + i)));
            curves.insert(curves.end(), c, c + 4);
        }
    }

    // Brings newer curves into each key's unit square; a curve whose x leaves the span, or
    // whose value does not change, is linear.
    void FitCurves(const std::vector<float>& times, const std::vector<const std::vector<float>*>& values,
                   std::vector<float>& curves) const {
        // Values holds one list per channel, in the order in which the curves lie within a key,
        // and each list needs a number for every key.
        const std::size_t n = values.size();
        for (std::size_t k = 0; k < times.size(); ++k) {
            std::size_t v = 0;
            for (const std::vector<float>* channel : values) {
                float* c = &curves[(k * n + v++) * 4];
                // Still the mark ReadCurve left, with nothing to scale.
                if (c[0] == -1 && c[1] == 0) continue;
                if (newerCurves) {
                    // The last key leads nowhere, so its curve is made linear.
                    if (k + 1 >= times.size()) {
                        c[0] = -1;
                        continue;
                    }
                    const float span = times[k + 1] - times[k];
                    const float from = (*channel)[k], change = (*channel)[k + 1] - from;
                    // Either would be a division by zero below: two keys at one time, or a value
                    // that stays the same.
                    if (span <= 0 || change == 0) {
                        c[0] = -1;
                        continue;
                    }
                    // For keys at times 1 and 3 with values 10 and 30, a handle at time 1.5 and
                    // value 15 becomes (1.5 - 1) / 2 = 0.25 and (15 - 10) / 20 = 0.25.
                    c[0] = (c[0] - times[k]) / span;
                    c[2] = (c[2] - times[k]) / span;
                    c[1] = (c[1] - from) / change;
                    c[3] = (c[3] - from) / change;
                }
                // Only the x of the two handles is bounded; y may leave 0 to 1, which lets a curve
                // overshoot. The negated test also turns NaN into a linear curve. The other three
                // numbers are left as they were, so c[0] alone tells a linear curve.
                if (!(c[0] >= 0 && c[0] <= 1 && c[2] >= 0 && c[2] <= 1)) c[0] = -1;
            }
        }
    }

    // Reads the attachment and colour timelines of each slot. As with bones, an unknown slot name
    // fails while an unknown kind is ignored.
    bool ReadSlotTimelines(SAnimation& anim, const SJsonNode* slots) {
        if (!IsObject(slots)) return true;
        for (const SJsonNode& slotNameMember : Json_Members(slots)) {
            const char* slotName = slotNameMember.key;
            const SJsonNode* timelines = Json_Value(slotNameMember);
            const int slot = Find(slotIndex, slotName);
            if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
            for (const SJsonNode& kindMember : Json_Members(timelines)) {
                const char* kind = kindMember.key;
                const SJsonNode* keys = Json_Value(kindMember);
                if (!IsArray(keys)) continue;
                const std::string k = kind;
                // Attachment names are stored as text and not looked up, so a wrong one does not
                // fail here. A key with a null or missing name stores an empty one. These keys
                // switch at once and have no curves.
                if (k == "attachment") {
                    SAttachmentTimeline t;
                    t.slot = slot;
                    for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
                        const SJsonNode* key = Json_Element(keys, i);
                        t.times.push_back(Num(key, "time", 0));
                        t.names.push_back(Text(key, "name"));
                    }
                    if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                    anim.attachments.push_back(std::move(t));
                } else if (k == "color" || k == "rgba" || k == "rgb" || k == "alpha" || k == "twoColor" ||
                           k == "rgba2" || k == "rgb2") {
                    SColourTimeline t;
                    t.slot = slot;
                    // The flags tell which channels the timeline sets; the colours of the others
                    // are filled with defaults all the same.
                    t.rgb = k != "alpha";
                    t.alpha = k != "rgb" && k != "rgb2";
                    t.dark = k == "twoColor" || k == "rgba2" || k == "rgb2";
                    // Newer exports give curves only for the channels the timeline sets.
                    const std::size_t channels = !newerCurves ? 7 : (t.rgb ? 3 : 0) + (t.alpha ? 1 : 0) + (t.dark ? 3 : 0);
                    // Curves as the file packs them, `channels` per key. For newer files that is 4
                    // for "rgba", 3 for "rgb", 1 for "alpha", 7 for "rgba2" and 6 for "rgb2"; for
                    // older ones the key's single curve is repeated seven times.
                    std::vector<float> raw;
                    for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
                        const SJsonNode* key = Json_Element(keys, i);
                        t.times.push_back(Num(key, "time", 0));
                        // Timelines with a dark colour call the main one "light".
                        SColour c = ParseColour(Text(key, t.dark ? "light" : "color"), SColour{});
                        // An "alpha" key holds a plain number instead of a colour, and its red,
                        // green and blue stay at the default.
                        if (k == "alpha") c.a = Num(key, "value", 1);
                        t.colours.push_back(c);
                        t.darks.push_back(ParseColour(Text(key, "dark"), SColour{0, 0, 0, 1}));
                        ReadCurve(key, channels, t.stepped, raw);
                    }
                    // Spread the curves over all seven channels, in the order r, g, b, a, dark r, g, b.
                    std::vector<float> channel[7];
                    // FitCurves wants every channel as a list of its own, so the colours are split
                    // up here.
                    for (std::size_t i = 0; i < t.times.size(); ++i) {
                        const float v[7] = {t.colours[i].r, t.colours[i].g, t.colours[i].b, t.colours[i].a,
                                            t.darks[i].r,   t.darks[i].g,   t.darks[i].b};
                        for (int c = 0; c < 7; ++c) channel[c].push_back(v[c]);
                    }
                    const bool set[7] = {t.rgb, t.rgb, t.rgb, t.alpha, t.dark, t.dark, t.dark};
                    t.curves.assign(t.times.size() * 7 * 4, 0);
                    for (std::size_t i = 0; i < t.times.size(); ++i) {
                        std::size_t from = 0;
                        for (std::size_t c = 0; c < 7; ++c) {
                            float* to = &t.curves[(i * 7 + c) * 4];
                            // Channels the timeline does not set keep this linear mark.
                            to[0] = -1;
                            if (!newerCurves || set[c]) {
                                // `from` counts just the channels that are set. For "rgb2", dark
                                // red is channel 4 of the seven but the fourth curve in the file,
                                // so it is copied from place 3, alpha having been passed over.
                                std::copy_n(&raw[(i * channels + (newerCurves ? from : c)) * 4], 4, to);
                                ++from;
                            }
                        }
                    }
                    // Also makes a channel linear between two keys of equal value, so in newer
                    // files a curve remains only where the colour changes.
                    FitCurves(t.times,
                              {&channel[0], &channel[1], &channel[2], &channel[3], &channel[4], &channel[5], &channel[6]},
                              t.curves);
                    if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                    anim.colours.push_back(std::move(t));
                }
            }
        }
        return true;
    }

    // One attachment's deform keys: each sets the values from "offset" on, the rest are 0.
    bool ReadDeformKeys(SAnimation& anim, const std::string& skinName, int slot, const std::string& name,
                        const SJsonNode* keys) {
        // Skins must be complete by now. The timeline keeps a plain pointer to the skin's
        // attachment, so the skin has to outlive it and keep that entry.
        const SSkin* skin = data.FindSkin(skinName);
        const SAttachment* a = skin ? skin->Get(slot, name) : nullptr;
        // Comes before the look at the keys, so an unknown attachment fails even when it has no
        // deform keys.
        if (!a) return Fail("Deform attachment not found: " + name);
        if (!IsArray(keys)) return true;
        std::size_t values = a->vertices.size();
        // Weighted meshes deform per bone influence, two values each, rather than per vertex. One
        // vertex on two bones and one on a single bone have 1 + 8 + 1 + 4 = 14 numbers and 2 * 2 +
        // 2 = 6 values.
        if (a->weighted) {
            values = 0;
            for (std::size_t at = 0; at < a->vertices.size();) {
                const auto bones = static_cast<std::size_t>(a->vertices[at]);
                at += 1 + bones * 4;
                values += bones * 2;
            }
        }
        SDeformTimeline t;
        t.slot = slot;
        t.attachment = a;
        for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
            const SJsonNode* key = Json_Element(keys, i);
            t.times.push_back(Num(key, "time", 0));
            std::vector<float> offsets(values, 0.0f);
            const std::vector<float> given = Floats(Get(key, "vertices"));
            const float start = Num(key, "offset", 0);
            // The size is compared before the subtraction, which would otherwise wrap below zero.
            // With 8 values and 4 given, an offset of 4 fits and one of 5 is refused.
            if (!(start >= 0 && start <= static_cast<float>(values)) || given.size() > values ||
                static_cast<std::size_t>(start) > values - given.size())
                return Fail("Deform key out of range (attachment: " + name + ")");
            std::copy(given.begin(), given.end(), offsets.begin() + static_cast<std::ptrdiff_t>(start));
            t.offsets.push_back(std::move(offsets));
            ReadCurve(key, 1, t.stepped, t.curves);
        }
        // Newer curves give their value as the part of the way from one key to the next.
        if (newerCurves)
            for (std::size_t i = 0; i + 1 < t.times.size(); ++i) {
                // Just the times are scaled, since the values are already parts of the way.
                // FitCurves cannot serve here, as a deform key has no single number to measure
                // change by.
                float* c = &t.curves[i * 4];
                const float span = t.times[i + 1] - t.times[i];
                if (c[0] == -1 && c[1] == 0) continue;
                c[0] = span > 0 ? (c[0] - t.times[i]) / span : -1;
                c[2] = span > 0 ? (c[2] - t.times[i]) / span : -1;
            }
        // Older curves come straight to this test, which is the same as the one at the end of
        // FitCurves.
        for (std::size_t i = 0; i < t.times.size(); ++i) {
            float* c = &t.curves[i * 4];
            if (!(c[0] >= 0 && c[0] <= 1 && c[2] >= 0 && c[2] <= 1)) c[0] = -1;
        }
        if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
        anim.deforms.push_back(std::move(t));
        return true;
    }

    // Older exports: deform/skin/slot/attachment/keys; newer: attachments/skin/slot/attachment/deform/keys.
    bool ReadDeforms(SAnimation& anim, const SJsonNode* skins, bool newer) {
        if (!IsObject(skins)) return true;
        for (const SJsonNode& skinNameMember : Json_Members(skins)) {
            const char* skinName = skinNameMember.key;
            const SJsonNode* slots = Json_Value(skinNameMember);
            if (!IsObject(slots)) continue;
            for (const SJsonNode& slotNameMember : Json_Members(slots)) {
                const char* slotName = slotNameMember.key;
                const SJsonNode* attachments = Json_Value(slotNameMember);
                const int slot = Find(slotIndex, slotName);
                if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
                if (!IsObject(attachments)) continue;
                for (const SJsonNode& nameMember : Json_Members(attachments)) {
                    const char* name = nameMember.key;
                    const SJsonNode* keys = Json_Value(nameMember);
                    // In the newer form an attachment may have other timelines beside "deform";
                    // those are not read.
                    if (!ReadDeformKeys(anim, skinName, slot, name, newer ? Get(keys, "deform") : keys)) return false;
                }
            }
        }
        return true;
    }

    // Each key names the slots that move and by how many places; the others keep their order
    // in the places left.
    bool ReadDrawOrder(SAnimation& anim, const SJsonNode* keys) {
        // Turns each key's offsets into a full order, a slot index for every place. With four
        // slots and slot 1 moved by +2, place 3 gets slot 1, and the unmoved 0, 2, 3 fill the
        // rest, giving 0, 2, 3, 1.
        if (!IsArray(keys)) return true;
        const int count = static_cast<int>(data.slots.size());
        for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
            const SJsonNode* key = Json_Element(keys, i);
            // A time is stored with each order, and a key without offsets adds an empty order to
            // keep the two lists level.
            anim.drawOrder.times.push_back(Num(key, "time", 0));
            std::vector<int> order;
            const SJsonNode* offsets = Get(key, "offsets");
            if (IsArray(offsets)) {
                order.assign(static_cast<std::size_t>(count), -1);
                std::vector<int> unchanged;
                int original = 0;
                for (std::size_t k = 0; k < Json_Elements(offsets).size(); ++k) {
                    const SJsonNode* o = Json_Element(offsets, k);
                    const int slot = Find(slotIndex, Text(o, "slot"));
                    // The offsets must come in slot order. `original` is the next slot not yet
                    // handled, so this one test catches an unknown slot (-1), a repeated one and
                    // one listed too late.
                    if (slot < original) return Fail("Draw order slot not found or out of order: " + Text(o, "slot"));
                    while (original != slot) unchanged.push_back(original++);
                    const float to = static_cast<float>(original) + Num(o, "offset", 0);
                    // The range is tested before the cast and the array access, and a place
                    // already taken by another moved slot is refused.
                    if (!(to >= 0 && to < static_cast<float>(count)) || order[static_cast<std::size_t>(to)] != -1)
                        return Fail("Draw order offset out of range: " + Text(o, "slot"));
                    // The moved slot is dealt with, so the walk goes on from the one after it.
                    order[static_cast<std::size_t>(to)] = original++;
                }
                while (original < count) unchanged.push_back(original++);
                // Filled from the top, taking unmoved slots from the back, which keeps their
                // order. There are as many unmoved slots as free places, so the list does not run
                // out.
                for (int at = count - 1; at >= 0; --at)
                    if (order[static_cast<std::size_t>(at)] == -1) {
                        order[static_cast<std::size_t>(at)] = unchanged.back();
                        unchanged.pop_back();
                    }
            }
            anim.drawOrder.orders.push_back(std::move(order));
        }
        if (!anim.drawOrder.times.empty()) anim.duration = std::max(anim.duration, anim.drawOrder.times.back());
        return true;
    }

    // A constraint's name, its place in the order (index when not given), the bones it moves
    // and its target.
    template <typename T>
    bool ReadConstraintHead(const SJsonNode* c, std::size_t index, T& out, bool isPath = false) {
        // Shared by the three constraint kinds, whose differences are read by ReadConstraints
        // afterwards. It needs the bone and slot indices filled.
        out.name = Text(c, "name");
        const float order = Num(c, "order", static_cast<float>(index));
        // Keeps the cast within int; a huge order or NaN becomes 0.
        out.order = order > -1e6f && order < 1e6f ? static_cast<int>(order) : 0;
        const SJsonNode* names = Get(c, "bones");
        for (std::size_t i = 0; IsArray(names) && i < Json_Elements(names).size(); ++i) {
            const std::string name = Json_Text(Json_Element(names, i));
            const int bone = Find(boneIndex, name);
            if (bone < 0) return Fail(std::string("Constraint bone not found: ") + name);
            // The file's order is kept, and the IK check in ReadConstraints depends on it.
            out.bones.push_back(bone);
        }
        out.skinRequired = Bool(c, "skin", false);
        // A path constraint follows a slot, the one holding the path; the other kinds aim at a
        // bone.
        out.target = isPath ? Find(slotIndex, Text(c, "target")) : Find(boneIndex, Text(c, "target"));
        if (out.target < 0) return Fail("Constraint target not found: " + Text(c, "target"));
        return true;
    }

    // Reads the three lists into data in file order. A constraint's position in its list is the
    // index that skins and timelines refer to, so none may be skipped: a bad one fails the read.
    bool ReadConstraints(const SJsonNode* root) {
        const SJsonNode* iks = Get(root, "ik");
        for (std::size_t i = 0; IsArray(iks) && i < Json_Elements(iks).size(); ++i) {
            const SJsonNode* c = Json_Element(iks, i);
            SIkConstraintData ik;
            if (!ReadConstraintHead(c, i, ik)) return false;
            // With two bones the parent must come first and be the direct parent. The size test
            // runs first, so bones[1] is looked at only when it exists.
            if (ik.bones.empty() || ik.bones.size() > 2 ||
                (ik.bones.size() == 2 && data.bones[static_cast<std::size_t>(ik.bones[1])].parent != ik.bones[0]))
                return Fail("IK constraint needs one bone or a bone and its child: " + ik.name);
            ik.setup.mix = Num(c, "mix", 1);
            // Negative softness is raised to 0.
            ik.setup.softness = std::max(0.0f, Num(c, "softness", 0));
            // The bend is kept as a sign, 1 or -1, as ReadConstraintKeys does for IK keys.
            ik.setup.bendDirection = Bool(c, "bendPositive", true) ? 1 : -1;
            ik.setup.compress = Bool(c, "compress", false);
            ik.setup.stretch = Bool(c, "stretch", false);
            ik.uniform = Bool(c, "uniform", false);
            data.ikConstraints.push_back(std::move(ik));
        }
        const SJsonNode* transforms = Get(root, "transform");
        for (std::size_t i = 0; IsArray(transforms) && i < Json_Elements(transforms).size(); ++i) {
            const SJsonNode* c = Json_Element(transforms, i);
            STransformConstraintData tc;
            if (!ReadConstraintHead(c, i, tc)) return false;
            // Older and newer names of the mixes.
            tc.setup.rotateMix = Num(c, "rotateMix", Num(c, "mixRotate", 1));
            tc.setup.translateMix = Num(c, "translateMix", Num(c, "mixX", 1));
            tc.setup.scaleMix = Num(c, "scaleMix", Num(c, "mixScaleX", 1));
            tc.setup.shearMix = Num(c, "shearMix", Num(c, "mixShearY", 1));
            // The y mixes fall back to the x mixes, so these two lines must follow them: an older
            // file with "translateMix" 0.5 gets 0.5 for both axes.
            tc.setup.translateMixY = Num(c, "mixY", tc.setup.translateMix);
            tc.setup.scaleMixY = Num(c, "mixScaleY", tc.setup.scaleMix);
            tc.local = Bool(c, "local", false);
            tc.relative = Bool(c, "relative", false);
            // Offsets added to the target's transform all rest at 0, the scales included.
            tc.offsetRotation = Num(c, "rotation", 0);
            tc.offsetX = Num(c, "x", 0);
            tc.offsetY = Num(c, "y", 0);
            tc.offsetScaleX = Num(c, "scaleX", 0);
            tc.offsetScaleY = Num(c, "scaleY", 0);
            tc.offsetShearY = Num(c, "shearY", 0);
            data.transformConstraints.push_back(std::move(tc));
        }
        const SJsonNode* paths = Get(root, "path");
        for (std::size_t i = 0; IsArray(paths) && i < Json_Elements(paths).size(); ++i) {
            const SJsonNode* c = Json_Element(paths, i);
            SPathConstraintData pc;
            if (!ReadConstraintHead(c, i, pc, true)) return false;
            using P = SPathConstraintData;
            // An unknown mode name ends up at the same choice as a missing one: percent, length
            // and tangent.
            const std::string position = Text(c, "positionMode", "percent"), spacing = Text(c, "spacingMode", "length"),
                              rotate = Text(c, "rotateMode", "tangent");
            pc.positionMode = position == "fixed" ? P::ePosition::Fixed : P::ePosition::Percent;
            pc.spacingMode = spacing == "fixed"        ? P::eSpacing::Fixed
                             : spacing == "percent"      ? P::eSpacing::Percent
                             : spacing == "proportional" ? P::eSpacing::Proportional
                                                         : P::eSpacing::Length;
            pc.rotateMode = rotate == "chain"        ? P::eRotate::Chain
                            : rotate == "chainScale" ? P::eRotate::ChainScale
                                                     : P::eRotate::Tangent;
            pc.offsetRotation = Num(c, "rotation", 0);
            pc.setup.position = Num(c, "position", 0);
            pc.setup.spacing = Num(c, "spacing", 0);
            pc.setup.rotateMix = Num(c, "rotateMix", Num(c, "mixRotate", 1));
            pc.setup.translateMix = Num(c, "translateMix", Num(c, "mixX", 1));
            // Follows the x mix when not given, as for transform constraints.
            pc.setup.translateMixY = Num(c, "mixY", pc.setup.translateMix);
            data.pathConstraints.push_back(std::move(pc));
        }
        return true;
    }

    // One constraint's keys: each value named by its older or newer key with its setup
    // default, or when `sameAs` names an earlier value, that one's; newer curves hold four
    // numbers for every value of the newer form, of which `newerAt` picks ours.
    struct SValue {
        const char* name;
        const char* newerName;
        float fallback;
        std::size_t newerAt;
        int sameAs = -1;
    };
    // Reads one timeline of any constraint kind, driven by the list of values. t.keys holds
    // values.size() numbers per key, flat, and t.curves four per number in the same order.
    bool ReadConstraintKeys(SAnimation& anim, SConstraintTimeline::eKind kind, int constraint, const SJsonNode* keys,
                            std::initializer_list<SValue> values, std::size_t newerValues) {
        if (!IsArray(keys)) return true;
        SConstraintTimeline t;
        t.kind = kind;
        t.constraint = constraint;
        t.values = values.size();
        std::vector<float> raw;
        std::vector<std::vector<float>> channels(values.size());
        for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
            const SJsonNode* key = Json_Element(keys, i);
            t.times.push_back(Num(key, "time", 0));
            std::size_t v = 0;
            const std::size_t first = t.keys.size();
            for (const SValue& value : values) {
                float fallback = value.fallback;
                // `sameAs` must point to an earlier value of the list, since that one's number for
                // this key has already been pushed.
                if (value.sameAs >= 0) fallback = t.keys[first + static_cast<std::size_t>(value.sameAs)];
                const float n = Num(key, value.name, Num(key, value.newerName, fallback));
                t.keys.push_back(n);
                channels[v++].push_back(n);
            }
            // IK keys carry three flags each that switch rather than blend: the bend's sign,
            // compress and stretch.
            if (kind == SConstraintTimeline::eKind::Ik) {
                t.flags.push_back(static_cast<std::int8_t>(Bool(key, "bendPositive", true) ? 1 : -1));
                t.flags.push_back(static_cast<std::int8_t>(Bool(key, "compress", false)));
                t.flags.push_back(static_cast<std::int8_t>(Bool(key, "stretch", false)));
            }
            // Emptied for each key, so the positions below count from this key's first curve.
            raw.clear();
            ReadCurve(key, newerCurves ? newerValues : values.size(), t.stepped, raw);
            for (const SValue& value : values) {
                // The file's order of curves differs from ours in newer exports: "scaleMix" has
                // newerAt 3, so its four numbers start at raw[12]. Older curves were read in our
                // order, and the value's position in the list serves.
                const std::size_t at = (newerCurves ? value.newerAt : static_cast<std::size_t>(&value - values.begin())) * 4;
                t.curves.insert(t.curves.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + 4));
            }
        }
        // The pointers are taken once all keys are in, and `channels` keeps its size, so they hold
        // through FitCurves.
        std::vector<const std::vector<float>*> fit;
        for (const auto& c : channels) fit.push_back(&c);
        FitCurves(t.times, fit, t.curves);
        if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
        anim.constraints.push_back(std::move(t));
        return true;
    }

    // Reads the IK, transform and path timelines of one animation. It needs the indices that Read
    // builds after ReadConstraints, and an unknown constraint name fails the read.
    bool ReadConstraintTimelines(SAnimation& anim, const SJsonNode* a) {
        using K = SConstraintTimeline::eKind;
        const SJsonNode* ik = Get(a, "ik");
        if (IsObject(ik)) {
            for (const SJsonNode& nameMember : Json_Members(ik)) {
                const char* name = nameMember.key;
                const SJsonNode* keys = Json_Value(nameMember);
                const int c = Find(ikIndex, name);
                if (c < 0) return Fail(std::string("IK constraint not found: ") + name);
                if (!ReadConstraintKeys(anim, K::Ik, c, keys, {{"mix", "mix", 1, 0}, {"softness", "softness", 0, 1}}, 2))
                    return false;
            }
        }
        const SJsonNode* transform = Get(a, "transform");
        if (IsObject(transform)) {
            for (const SJsonNode& nameMember : Json_Members(transform)) {
                const char* name = nameMember.key;
                const SJsonNode* keys = Json_Value(nameMember);
                const int c = Find(transformIndex, name);
                if (c < 0) return Fail(std::string("Transform constraint not found: ") + name);
                // Newer files order their curves rotate, x, y, scale x, scale y, shear y. Here the
                // y mixes come last and fall back to entries 1 and 2, the translate and scale
                // mixes of the same key.
                if (!ReadConstraintKeys(anim, K::Transform, c, keys,
                                        {{"rotateMix", "mixRotate", 1, 0},
                                         {"translateMix", "mixX", 1, 1},
                                         {"scaleMix", "mixScaleX", 1, 3},
                                         {"shearMix", "mixShearY", 1, 5},
                                         {"mixY", "mixY", 1, 2, 1},
                                         {"mixScaleY", "mixScaleY", 1, 4, 2}},
                                        6))
                    return false;
            }
        }
        const SJsonNode* paths = Get(a, "path");
        // Some files call this member "paths"; "path" is preferred when both are present.
        if (!paths) paths = Get(a, "paths");
        if (IsObject(paths)) {
            for (const SJsonNode& nameMember : Json_Members(paths)) {
                const char* name = nameMember.key;
                const SJsonNode* timelines = Json_Value(nameMember);
                const int c = Find(pathIndex, name);
                if (c < 0) return Fail(std::string("Path constraint not found: ") + name);
                // Position and spacing keys that leave out their value take the constraint's
                // setup, while mixes take 1.
                const SPathState& setup = data.pathConstraints[static_cast<std::size_t>(c)].setup;
                if (!ReadConstraintKeys(anim, K::PathPosition, c, Get(timelines, "position"),
                                        {{"position", "value", setup.position, 0}}, 1) ||
                    !ReadConstraintKeys(anim, K::PathSpacing, c, Get(timelines, "spacing"),
                                        {{"spacing", "value", setup.spacing, 0}}, 1) ||
                    !ReadConstraintKeys(anim, K::PathMix, c, Get(timelines, "mix"),
                                        {{"rotateMix", "mixRotate", 1, 0},
                                         {"translateMix", "mixX", 1, 1},
                                         {"mixY", "mixY", 1, 2, 1}},
                                        3))
                    return false;
            }
        }
        return true;
    }

    // Keys are matched to the events read earlier, which are held by pointer, so ev.data stays
    // valid as that list grows. What a key leaves out comes from the event itself.
    bool ReadEventKeys(SAnimation& anim, const SJsonNode* keys) {
        if (!IsArray(keys)) return true;
        for (std::size_t i = 0; i < Json_Elements(keys).size(); ++i) {
            const SJsonNode* key = Json_Element(keys, i);
            const SEventData* e = data.FindEvent(Text(key, "name"));
            if (!e) return Fail("Event not found: " + Text(key, "name"));
            SEvent ev;
            ev.data = e;
            ev.time = Num(key, "time", 0);
            ev.intValue = Whole(Num(key, "int", static_cast<float>(e->intValue)));
            ev.floatValue = Num(key, "float", e->floatValue);
            ev.stringValue = Text(key, "string", e->stringValue);
            // Every key is compared, so events may come in any order without shortening the
            // animation.
            anim.duration = std::max(anim.duration, ev.time);
            anim.events.push_back(std::move(ev));
        }
        return true;
    }

    // Sets the order the other readers depend on. Bones are the one list a file must have; a
    // missing one of the others reads as empty.
    bool Read(const SJsonNode* root) {
        // atoi stops at the first dot, so "4.1.20" gives 4 and "3.8.99" gives 3. A missing version
        // gives 0 and counts as older.
        newerCurves = std::atoi(Text(Get(root, "skeleton"), "spine").c_str()) >= 4;
        const SJsonNode* bones = Get(root, "bones");
        if (!IsArray(bones)) return Fail("Skeleton has no bones");
        data.bones.reserve(Json_Elements(bones).size());
        boneIndex.reserve(Json_Elements(bones).size());
        for (std::size_t i = 0; i < Json_Elements(bones).size(); ++i) {
            const SJsonNode* b = Json_Element(bones, i);
            SBoneData bone;
            bone.index = static_cast<int>(i);
            bone.name = Text(b, "name");
            const std::string parent = Text(b, "parent");
            if (!parent.empty()) {
                // The index holds just the bones read so far, so a parent has to stand before its
                // children, and no bone can be its own parent. Code that walks the bones in list
                // order can count on this.
                bone.parent = Find(boneIndex, parent);
                if (bone.parent < 0) return Fail("Parent bone not found: " + parent);
            }
            bone.length = Num(b, "length", 0);
            bone.x = Num(b, "x", 0);
            bone.y = Num(b, "y", 0);
            bone.rotation = Num(b, "rotation", 0);
            bone.scaleX = Num(b, "scaleX", 1);
            bone.scaleY = Num(b, "scaleY", 1);
            bone.shearX = Num(b, "shearX", 0);
            bone.shearY = Num(b, "shearY", 0);
            bone.mode = Mode(Text(b, "transform", "normal"));
            // emplace keeps the first of two equal names. It has to come before the move below,
            // which empties the name.
            boneIndex.emplace(bone.name, bone.index);
            data.bones.push_back(std::move(bone));
        }
        const SJsonNode* slots = Get(root, "slots");
        // Json_Elements gives none for a missing list, so both reserves are harmless without
        // slots.
        data.slots.reserve(Json_Elements(slots).size());
        slotIndex.reserve(Json_Elements(slots).size());
        for (std::size_t i = 0; IsArray(slots) && i < Json_Elements(slots).size(); ++i) {
            const SJsonNode* s = Json_Element(slots, i);
            SSlotData slot;
            slot.index = static_cast<int>(i);
            slot.name = Text(s, "name");
            slot.bone = Find(boneIndex, Text(s, "bone"));
            // A slot needs a bone, so a missing name fails just as an unknown one does.
            if (slot.bone < 0) return Fail("Slot bone not found: " + Text(s, "bone"));
            slot.colour = ParseColour(Text(s, "color"), SColour{});
            const std::string dark = Text(s, "dark");
            // Any text at all turns the dark colour on; one too short to parse gives black.
            slot.hasDark = !dark.empty();
            slot.dark = ParseColour(dark, SColour{0, 0, 0, 1});
            // Kept as a name, because the skins that hold the attachments are not read yet.
            slot.attachment = Text(s, "attachment");
            slot.blend = Blend(Text(s, "blend", "normal"));
            slotIndex.emplace(slot.name, slot.index);
            data.slots.push_back(std::move(slot));
        }
        if (!ReadConstraints(root)) return false;
        // Built after all constraints are read; as with bones and slots, the first of equal names
        // is kept.
        auto index = [](const auto& list, TNameIndex& out) {
            for (std::size_t i = 0; i < list.size(); ++i) out.emplace(list[i].name, static_cast<int>(i));
        };
        index(data.ikConstraints, ikIndex);
        index(data.transformConstraints, transformIndex);
        index(data.pathConstraints, pathIndex);
        // Comes after slots and constraints, which skins name, and before animations, whose deform
        // keys look up the attachments.
        if (!ReadSkins(Get(root, "skins"))) return false;
        const SJsonNode* events = Get(root, "events");
        if (IsObject(events)) {
            for (const SJsonNode& nameMember : Json_Members(events)) {
                const char* name = nameMember.key;
                const SJsonNode* e = Json_Value(nameMember);
                auto ev = std::make_unique<SEventData>();
                ev->name = name;
                // Whole numbers pass through float, so Whole brings back an int whatever the size
                // of the number.
                ev->intValue = Whole(Num(e, "int", 0));
                ev->floatValue = Num(e, "float", 0);
                ev->stringValue = Text(e, "string");
                data.events.push_back(std::move(ev));
            }
        }
        const SJsonNode* animations = Get(root, "animations");
        if (IsObject(animations)) {
            for (const SJsonNode& nameMember : Json_Members(animations)) {
                const char* name = nameMember.key;
                const SJsonNode* a = Json_Value(nameMember);
                auto anim = std::make_unique<SAnimation>();
                anim->name = name;
                // Both spellings are accepted, the one with the capital first.
                const SJsonNode* drawOrder = Get(a, "drawOrder");
                // Each reader raises anim->duration to its own last key, so the order among them
                // does not matter for it. An animation is added to data once all its parts were
                // read.
                if (!ReadBoneTimelines(*anim, Get(a, "bones")) || !ReadSlotTimelines(*anim, Get(a, "slots")) ||
                    !ReadDeforms(*anim, Get(a, "deform"), false) || !ReadDeforms(*anim, Get(a, "attachments"), true) ||
                    !ReadDrawOrder(*anim, drawOrder ? drawOrder : Get(a, "draworder")) ||
                    !ReadEventKeys(*anim, Get(a, "events")) || !ReadConstraintTimelines(*anim, a))
                    return false;
                data.animations.push_back(std::move(anim));
            }
        }
        return true;
    }
};

}  // namespace

// Places the four corners of a region attachment relative to its bone: scaled, then rotated, then
// moved. It must be called again after any of those fields change. With size 32 by 32, scale 1,
// rotation 90, x 10 and y 0, corner (-16, -16) lands at (16 + 10, -16) = (26, -16).
void SAttachment::UpdateOffsets() {
    const float localX2 = width / 2, localY2 = height / 2;
    const float localX = -localX2 * scaleX, localY = -localY2 * scaleY;
    const float rx = localX2 * scaleX, ry = localY2 * scaleY;
    const float radians = rotation * 3.14159265358979f / 180.0f;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    // The order matches the uvs that ReadAttachment stores.
    const float corners[4][2] = {{localX, localY}, {localX, ry}, {rx, ry}, {rx, localY}};
    for (int i = 0; i < 4; ++i) {
        offsets[i * 2] = corners[i][0] * cosine - corners[i][1] * sine + x;
        offsets[i * 2 + 1] = corners[i][0] * sine + corners[i][1] * cosine + y;
    }
}

// Adds the other skin's entries where this one has none for the slot and name, so on a clash this
// skin's attachment stays. Attachments are shared and not copied, and a change to one shows in
// both skins. Constraints are added without repeats.
void SSkin::Merge(const SSkin& other) {
    for (const auto& [key, attachment] : other.entries) entries.emplace(key, attachment);
    auto add = [](std::vector<int>& to, const std::vector<int>& from) {
        for (int c : from)
            if (std::find(to.begin(), to.end(), c) == to.end()) to.push_back(c);
    };
    add(ikConstraints, other.ikConstraints);
    add(transformConstraints, other.transformConstraints);
    add(pathConstraints, other.pathConstraints);
}

// Takes the name used in the skin, which can differ from the attachment's own. The skin keeps
// ownership of the result.
SAttachment* SSkin::Get(int slot, const std::string& name) const {
    auto it = entries.find({slot, name});
    return it == entries.end() ? nullptr : it->second.get();
}

// Searches from the front, so the first of equal names is found, as in the reader's own index.
// Gives -1 when there is none.
int SSkeletonData::FindBone(const std::string& name) const {
    for (const SBoneData& b : bones)
        if (b.name == name) return b.index;
    return -1;
}

// Same rules as FindBone; a long list is walked to its end for an unknown name.
int SSkeletonData::FindSlot(const std::string& name) const {
    for (const SSlotData& s : slots)
        if (s.name == name) return s.index;
    return -1;
}

// The skin stays owned by this data, and its address holds while the skin is in the list.
SSkin* SSkeletonData::FindSkin(const std::string& name) const {
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

// nullptr for an unknown name; the result is owned by this data.
const SAnimation* SSkeletonData::FindAnimation(const std::string& name) const {
    for (const auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}

// ReadEventKeys stores this pointer in the animations' events, so an event must not be removed
// while animations refer to it.
const SEventData* SSkeletonData::FindEvent(const std::string& name) const {
    for (const auto& e : events)
        if (e->name == name) return e.get();
    return nullptr;
}

// Replaces out completely. It is cleared first and again after a failure, so the caller gets a
// whole skeleton or an empty one. The error is written on failure and left alone on success.
// Timelines point into skins and events of the same data, which must be kept together.
bool SkeletonData_ReadJson(const std::string& text, const SAtlas& atlas, SSkeletonData& out, std::string& error) {
    out = SSkeletonData{};
    CJsonDocument document;
    if (!document.Parse(text)) {
        error = "Invalid JSON";
        return false;
    }
    // The reader holds references to the arguments, and the JSON tree lives in `document`, so
    // neither may be used past this call.
    SReader reader{atlas, out, error};
    const bool ok = reader.Read(document.Root());
    if (!ok) out = SSkeletonData{};
    return ok;
}

}  // namespace zskel
