// Deactivating and activating instances as scripts ask: whole lists, object targets and regions.
// The flags change at once; the room moves the instances between its lists at the next pending
// work (CRoom::ProcessReactivatedInstances). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// Live instances of the current room: its active list, then, while activations are pending, its
// deactivated list.
std::vector<CInstance*> Instance_GetActiveList();
// Deactivated instances of the current room (not destroyed): while activations are pending the
// active list's first, then the deactivated list. The callback sees each before it is added.
std::vector<CInstance*> Instance_GetDeactivatedList(void (*callback)(CInstance*) = nullptr);

// The region of the region walks: right = left + width, bottom = top + height; inside chooses
// the instances inside (touching counts) rather than those outside.
struct SActivationRegion {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = false;
};
extern SActivationRegion g_ActivationRegion;
void Instance_ActivateIfInRegion(CInstance* instance);
void Instance_DeactivateIfInRegion(CInstance* instance);

// What the six builtins do.
void Instance_DeactivateAll(CInstance* self, bool notMe);
void Instance_DeactivateObject(std::int32_t target, CInstance* self, CInstance* other);
void Instance_DeactivateRegion(float left, float top, float width, float height, bool inside, bool notMe,
                               CInstance* self);
void Instance_ActivateAll();
void Instance_ActivateObject(std::int32_t target, CInstance* self, CInstance* other);
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);
