// Reads the exporter's JSON skeleton: bones, slots, skins (both the array form and the older
// object form), region, mesh, bounding-box and clipping attachments, events and animations
// with bone, slot-colour, attachment and event timelines.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {

json_object* Get(json_object* o, const char* key) {
    json_object* v = nullptr;
    return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

float Num(json_object* o, const char* key, float fallback) {
    json_object* v = Get(o, key);
    return v && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))
               ? static_cast<float>(json_object_get_double(v))
               : fallback;
}

std::string Text(json_object* o, const char* key, const std::string& fallback = {}) {
    json_object* v = Get(o, key);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : fallback;
}

bool IsArray(json_object* o) { return o && json_object_is_type(o, json_type_array); }
bool IsObject(json_object* o) { return o && json_object_is_type(o, json_type_object); }

// "RRGGBBAA" (or "RRGGBB") as a colour.
SColour ParseColour(const std::string& hex, SColour fallback) {
    if (hex.size() < 6) return fallback;
    auto byte = [&](std::size_t at) {
        return static_cast<float>(std::strtoul(hex.substr(at, 2).c_str(), nullptr, 16)) / 255.0f;
    };
    return SColour{byte(0), byte(2), byte(4), hex.size() >= 8 ? byte(6) : 1.0f};
}

ETransformMode Mode(const std::string& s) {
    if (s == "onlyTranslation") return ETransformMode::OnlyTranslation;
    if (s == "noRotationOrReflection") return ETransformMode::NoRotationOrReflection;
    if (s == "noScale") return ETransformMode::NoScale;
    if (s == "noScaleOrReflection") return ETransformMode::NoScaleOrReflection;
    return ETransformMode::Normal;
}

EBlendMode Blend(const std::string& s) {
    if (s == "additive") return EBlendMode::Additive;
    if (s == "multiply") return EBlendMode::Multiply;
    if (s == "screen") return EBlendMode::Screen;
    return EBlendMode::Normal;
}

std::vector<float> Floats(json_object* a) {
    std::vector<float> out;
    if (!IsArray(a)) return out;
    for (std::size_t i = 0; i < json_object_array_length(a); ++i)
        out.push_back(static_cast<float>(json_object_get_double(json_object_array_get_idx(a, i))));
    return out;
}

struct SReader {
    const SAtlas& atlas;
    SSkeletonData& data;
    std::string& error;

    bool Fail(const std::string& why) {
        error = why;
        return false;
    }

    bool ReadAttachment(SSkin& skin, int slot, const std::string& name, json_object* o) {
        auto a = std::make_shared<SAttachment>();
        a->name = Text(o, "name", name);
        const std::string type = Text(o, "type", "region");
        if (type == "region") {
            a->type = EAttachmentType::Region;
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
            a->texture = atlas.pages[static_cast<std::size_t>(region->page)].texture;
            const float u[4] = {region->u, region->u, region->u2, region->u2};
            const float v[4] = {region->v2, region->v, region->v, region->v2};
            for (int i = 0; i < 4; ++i) {
                // A rotated region's corners turn one step on the page.
                const int k = region->rotate ? (i + 1) % 4 : i;
                a->uvs[i * 2] = u[k];
                a->uvs[i * 2 + 1] = v[k];
            }
            a->UpdateOffsets();
        } else if (type == "boundingbox" || type == "clipping") {
            a->type = type == "clipping" ? EAttachmentType::Clipping : EAttachmentType::BoundingBox;
            a->vertices = Floats(Get(o, "vertices"));
            const int count = static_cast<int>(Num(o, "vertexCount", static_cast<float>(a->vertices.size() / 2)));
            if (count < 0 || a->vertices.size() != static_cast<std::size_t>(count) * 2)
                return Fail("Weighted or malformed vertices are not read (attachment: " + name + ")");
            if (a->type == EAttachmentType::Clipping) {
                a->endSlot = data.FindSlot(Text(o, "end"));
            }
        } else if (type == "mesh") {
            a->type = EAttachmentType::Mesh;
            a->path = Text(o, "path", a->name);
            a->vertices = Floats(Get(o, "vertices"));
            a->meshUvs = Floats(Get(o, "uvs"));
            for (float t : Floats(Get(o, "triangles"))) a->triangles.push_back(static_cast<std::uint16_t>(t));
            a->colour = ParseColour(Text(o, "color"), SColour{});
            if (a->vertices.size() != a->meshUvs.size())
                return Fail("Weighted meshes are not read (attachment: " + name + ")");
            for (std::uint16_t t : a->triangles)
                if (t * 2u >= a->vertices.size()) return Fail("Mesh triangle out of range (attachment: " + name + ")");
            const SAtlasRegion* region = atlas.Find(a->path);
            if (!region) return Fail("Region not found in atlas: " + a->path + " (mesh attachment: " + name + ")");
            a->texture = atlas.pages[static_cast<std::size_t>(region->page)].texture;
            for (std::size_t i = 0; i + 1 < a->meshUvs.size(); i += 2) {
                a->meshUvs[i] = region->u + a->meshUvs[i] * (region->u2 - region->u);
                a->meshUvs[i + 1] = region->v + a->meshUvs[i + 1] * (region->v2 - region->v);
            }
        } else {
            return true;  // kinds we do not draw are left out
        }
        skin.entries[{slot, name}] = std::move(a);
        return true;
    }

    bool ReadSkinSlots(SSkin& skin, json_object* slots) {
        if (!IsObject(slots)) return true;
        json_object_object_foreach(slots, slotName, attachments) {
            const int slot = data.FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
            if (!IsObject(attachments)) continue;
            json_object_object_foreach(attachments, name, a) {
                if (!ReadAttachment(skin, slot, name, a)) return false;
            }
        }
        return true;
    }

    bool ReadSkins(json_object* skins) {
        auto add = [&](const std::string& name, json_object* slots) {
            data.skins.push_back(std::make_unique<SSkin>());
            data.skins.back()->name = name;
            if (name == "default") data.defaultSkin = data.skins.back().get();
            return ReadSkinSlots(*data.skins.back(), slots);
        };
        if (IsArray(skins)) {
            for (std::size_t i = 0; i < json_object_array_length(skins); ++i) {
                json_object* s = json_object_array_get_idx(skins, i);
                if (!add(Text(s, "name"), Get(s, "attachments"))) return false;
            }
        } else if (IsObject(skins)) {
            json_object_object_foreach(skins, name, slots) {
                if (!add(name, slots)) return false;
            }
        }
        return true;
    }

    bool ReadBoneTimelines(SAnimation& anim, json_object* bones) {
        if (!IsObject(bones)) return true;
        json_object_object_foreach(bones, boneName, timelines) {
            const int bone = data.FindBone(boneName);
            if (bone < 0) return Fail(std::string("Bone not found: ") + boneName);
            json_object_object_foreach(timelines, kind, keys) {
                SBoneTimeline t;
                t.bone = bone;
                const std::string k = kind;
                float da = 0, db = 0;
                if (k == "rotate") {
                    t.kind = EBoneTimeline::Rotate;
                } else if (k == "translate") {
                    t.kind = EBoneTimeline::Translate;
                } else if (k == "scale") {
                    t.kind = EBoneTimeline::Scale;
                    da = db = 1;
                } else if (k == "shear") {
                    t.kind = EBoneTimeline::Shear;
                } else {
                    continue;
                }
                if (!IsArray(keys)) continue;
                for (std::size_t i = 0; i < json_object_array_length(keys); ++i) {
                    json_object* key = json_object_array_get_idx(keys, i);
                    t.times.push_back(Num(key, "time", 0));
                    if (t.kind == EBoneTimeline::Rotate) {
                        t.a.push_back(Num(key, "angle", Num(key, "value", 0)));
                        t.b.push_back(0);
                    } else {
                        t.a.push_back(Num(key, "x", da));
                        t.b.push_back(Num(key, "y", db));
                    }
                    t.stepped.push_back(Text(key, "curve") == "stepped");
                }
                if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                anim.bones.push_back(std::move(t));
            }
        }
        return true;
    }

    bool ReadSlotTimelines(SAnimation& anim, json_object* slots) {
        if (!IsObject(slots)) return true;
        json_object_object_foreach(slots, slotName, timelines) {
            const int slot = data.FindSlot(slotName);
            if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
            json_object_object_foreach(timelines, kind, keys) {
                if (!IsArray(keys)) continue;
                const std::string k = kind;
                if (k == "attachment") {
                    SAttachmentTimeline t;
                    t.slot = slot;
                    for (std::size_t i = 0; i < json_object_array_length(keys); ++i) {
                        json_object* key = json_object_array_get_idx(keys, i);
                        t.times.push_back(Num(key, "time", 0));
                        t.names.push_back(Text(key, "name"));
                    }
                    if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                    anim.attachments.push_back(std::move(t));
                } else if (k == "color" || k == "rgba") {
                    SColourTimeline t;
                    t.slot = slot;
                    for (std::size_t i = 0; i < json_object_array_length(keys); ++i) {
                        json_object* key = json_object_array_get_idx(keys, i);
                        t.times.push_back(Num(key, "time", 0));
                        t.colours.push_back(ParseColour(Text(key, "color"), SColour{}));
                        t.stepped.push_back(Text(key, "curve") == "stepped");
                    }
                    if (!t.times.empty()) anim.duration = std::max(anim.duration, t.times.back());
                    anim.colours.push_back(std::move(t));
                }
            }
        }
        return true;
    }

    bool ReadEventKeys(SAnimation& anim, json_object* keys) {
        if (!IsArray(keys)) return true;
        for (std::size_t i = 0; i < json_object_array_length(keys); ++i) {
            json_object* key = json_object_array_get_idx(keys, i);
            const SEventData* e = data.FindEvent(Text(key, "name"));
            if (!e) return Fail("Event not found: " + Text(key, "name"));
            SEvent ev;
            ev.data = e;
            ev.time = Num(key, "time", 0);
            ev.intValue = static_cast<int>(Num(key, "int", static_cast<float>(e->intValue)));
            ev.floatValue = Num(key, "float", e->floatValue);
            ev.stringValue = Text(key, "string", e->stringValue);
            anim.duration = std::max(anim.duration, ev.time);
            anim.events.push_back(std::move(ev));
        }
        return true;
    }

    bool Read(json_object* root) {
        json_object* bones = Get(root, "bones");
        if (!IsArray(bones)) return Fail("Skeleton has no bones");
        for (std::size_t i = 0; i < json_object_array_length(bones); ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            SBoneData bone;
            bone.index = static_cast<int>(i);
            bone.name = Text(b, "name");
            const std::string parent = Text(b, "parent");
            if (!parent.empty()) {
                bone.parent = data.FindBone(parent);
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
            data.bones.push_back(std::move(bone));
        }
        json_object* slots = Get(root, "slots");
        for (std::size_t i = 0; IsArray(slots) && i < json_object_array_length(slots); ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            SSlotData slot;
            slot.index = static_cast<int>(i);
            slot.name = Text(s, "name");
            slot.bone = data.FindBone(Text(s, "bone"));
            if (slot.bone < 0) return Fail("Slot bone not found: " + Text(s, "bone"));
            slot.colour = ParseColour(Text(s, "color"), SColour{});
            const std::string dark = Text(s, "dark");
            slot.hasDark = !dark.empty();
            slot.dark = ParseColour(dark, SColour{0, 0, 0, 1});
            slot.attachment = Text(s, "attachment");
            slot.blend = Blend(Text(s, "blend", "normal"));
            data.slots.push_back(std::move(slot));
        }
        if (!ReadSkins(Get(root, "skins"))) return false;
        json_object* events = Get(root, "events");
        if (IsObject(events)) {
            json_object_object_foreach(events, name, e) {
                auto ev = std::make_unique<SEventData>();
                ev->name = name;
                ev->intValue = static_cast<int>(Num(e, "int", 0));
                ev->floatValue = Num(e, "float", 0);
                ev->stringValue = Text(e, "string");
                data.events.push_back(std::move(ev));
            }
        }
        json_object* animations = Get(root, "animations");
        if (IsObject(animations)) {
            json_object_object_foreach(animations, name, a) {
                auto anim = std::make_unique<SAnimation>();
                anim->name = name;
                if (!ReadBoneTimelines(*anim, Get(a, "bones")) || !ReadSlotTimelines(*anim, Get(a, "slots")) ||
                    !ReadEventKeys(*anim, Get(a, "events")))
                    return false;
                data.animations.push_back(std::move(anim));
            }
        }
        return true;
    }
};

}  // namespace

void SAttachment::UpdateOffsets() {
    const float localX2 = width / 2, localY2 = height / 2;
    const float localX = -localX2 * scaleX, localY = -localY2 * scaleY;
    const float rx = localX2 * scaleX, ry = localY2 * scaleY;
    const float radians = rotation * 3.14159265358979f / 180.0f;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    const float corners[4][2] = {{localX, localY}, {localX, ry}, {rx, ry}, {rx, localY}};
    for (int i = 0; i < 4; ++i) {
        offsets[i * 2] = corners[i][0] * cosine - corners[i][1] * sine + x;
        offsets[i * 2 + 1] = corners[i][0] * sine + corners[i][1] * cosine + y;
    }
}

SAttachment* SSkin::Get(int slot, const std::string& name) const {
    auto it = entries.find({slot, name});
    return it == entries.end() ? nullptr : it->second.get();
}

int SSkeletonData::FindBone(const std::string& name) const {
    for (const SBoneData& b : bones)
        if (b.name == name) return b.index;
    return -1;
}

int SSkeletonData::FindSlot(const std::string& name) const {
    for (const SSlotData& s : slots)
        if (s.name == name) return s.index;
    return -1;
}

SSkin* SSkeletonData::FindSkin(const std::string& name) const {
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

const SAnimation* SSkeletonData::FindAnimation(const std::string& name) const {
    for (const auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}

const SEventData* SSkeletonData::FindEvent(const std::string& name) const {
    for (const auto& e : events)
        if (e->name == name) return e.get();
    return nullptr;
}

bool SkeletonData_ReadJson(const std::string& text, const SAtlas& atlas, SSkeletonData& out, std::string& error) {
    out = SSkeletonData{};
    json_tokener* tokener = json_tokener_new();
    json_object* root = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size()));
    const bool parsed = root && json_tokener_get_error(tokener) == json_tokener_success;
    json_tokener_free(tokener);
    if (!parsed || !IsObject(root)) {
        json_object_put(root);
        error = "Invalid JSON";
        return false;
    }
    SReader reader{atlas, out, error};
    const bool ok = reader.Read(root);
    json_object_put(root);
    if (!ok) out = SSkeletonData{};
    return ok;
}

}  // namespace zskel
