// The one rule every walk of a room's drawing uses for an instance.
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sprites/sprite.h"

bool Room_InstanceDrawable(const CInstance* inst) {
    const std::uint32_t flags = inst->m_Instflags;
    return (flags & eInstanceFlag_Visible) != 0 && (flags & kInstanceFlags_NotLive) == 0;
}

void Room_DrawInstance(CInstance* inst) {
    if (inst->m_pObject && inst->m_pObject->HasEvent(8, 0)) {
        // Sprite drawing inside the event reads this for skeleton animation.
        CInstance* const previous = g_CurrentInstance;
        g_CurrentInstance = inst;
        Instance_PerformEvent(inst, inst, 8, 0);
        g_CurrentInstance = previous;
        return;
    }
    Room_DrawInstanceSprite(inst);
}

void Room_DrawInstanceSprite(CInstance* inst) {
    CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    if (!sprite) return;
    if (inst->m_Instflags & eInstanceFlag_PlainDraw)
        sprite->DrawInstanceSimple(inst);
    else
        sprite->DrawInstance(inst);
}
