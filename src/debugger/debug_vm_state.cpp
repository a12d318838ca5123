// The VM-state reply (command 11): where the held game stands (code, self and other, locals,
// the call stack), its globals, data-structure counts, the room's instances, the render states
// and the graphics resources. Frames are walked in place on the interpreter's stacks.
#include "zarnith/debugger/debug_vm_state.h"

#include "zarnith/containers/ds_handles.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/interpreter.h"

namespace {

// Callers listed per interpreter context at most.
constexpr int kMaxCallersPerContext = 100;
// Render states sent with the GPU state, and the words that follow them.
constexpr int kRenderStatesSent = 35;
// 35 render states, the draw colour, the draw alpha and a closing zero make 38. A change to
// kRenderStatesSent has to be carried into this number, which goes out as the length of the block.
constexpr std::uint32_t kGpuStateWords = 38;
constexpr std::uint32_t kUnsetKind = 0xFFFFFF;
// Differs from the 0 that CodeAddress gives for code without a buffer, so a reader can tell "no
// code is running" from "code without words".
constexpr std::uint64_t kNoCode = 0xFFFFFFFFFFFFFFFFull;

// The address of the words in this process serves as the code's identity in the reply.
std::uint64_t CodeAddress(const CCode* code) {
    return code && code->buffer ? reinterpret_cast<std::uintptr_t>(code->buffer->words) : 0;
}

// A frame's local variables: its object's members, or the cells it keeps them in (by the
// prepared block's ids) while it has no object.
void WriteLocals(CDebugReply& reply, QVObjectBase* locals, const RValue* cells, const CCode* code, bool include) {
    // The count is known after the walk, so its place is reserved here and patched at the end.
    // When the locals are not wanted, the zero stays and reads as an empty list.
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    if (!include) return;
    std::uint32_t count = 0;
    // Every used member goes out, unset ones too: the debugger lists a local before its first
    // assignment.
    auto write = [&](std::int32_t id, const RValue* value) {
        // The test comes before the id is written: an id without its value would shift what
        // follows and disagree with the count.
        if (!value) return;
        reply.S32(id);
        Debug_WriteValue(reply, *value);
        ++count;
    };
    // Members take precedence over cells. In the second form cells[i] belongs to localIds[i], so
    // the cells must reach at least localCount entries.
    if (locals && locals->m_members) {
        locals->m_members->ForEach([&](std::int32_t id, RValue* value) { write(id, value); });
    } else if (cells && code && code->buffer && code->buffer->prepared) {
        const SPreparedCode* p = code->buffer->prepared;
        for (std::int32_t i = 0; i < p->localCount; ++i) write(p->localIds[i], &cells[i]);
    }
    reply.PatchU32(countAt, count);
}

void WriteArguments(CDebugReply& reply, std::int32_t argc, const RValue* args) {
    if (!args || argc < 0) argc = 0;
    reply.S32(argc);
    for (std::int32_t i = 0; i < argc; ++i) Debug_WriteValue(reply, args[i]);
}

// The frame's own arguments, just above its record.
void WriteFrameArguments(CDebugReply& reply, VMCallFrame* frame) {
    // The pointer is tested as a frame record before argc is read through it; a context with no
    // such record sends a count of 0.
    if (frame && VM_IsFrameRecord(frame)) {
        WriteArguments(reply, frame->argc, VM_FrameArgs(frame));
    } else {
        WriteArguments(reply, 0, nullptr);
    }
}

void WriteCallStack(CDebugReply& reply, VMExec* current, bool include) {
    if (!include) {
        // WriteArguments turns a negative count into 0, so all ones in the place of the argument
        // count can only mean that the stack was left out.
        reply.U32(0xFFFFFFFFu);
        return;
    }
    WriteFrameArguments(reply, current->frame);
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    std::uint32_t frames = 0;
    for (VMExec* ctx = current; ctx; ctx = ctx->older) {
        // The state of the code a frame runs, from the context's own down (VM_CallerState).
        SVMCallerState state{ctx->locals, ctx->localValues, ctx->self, ctx->other};
        // Debug_WriteVMState has already sent the current context's own code, self, other and
        // locals. An older context has its innermost code listed here, before the callers on its
        // stack.
        if (ctx != current) {
            reply.U64(CodeAddress(ctx->code));
            reply.S32(ctx->currentPc);
            Debug_WriteInstanceRef(reply, ctx->self);
            Debug_WriteInstanceRef(reply, ctx->other);
            WriteFrameArguments(reply, ctx->frame);
            WriteLocals(reply, ctx->locals, ctx->localValues, ctx->code, true);
            ++frames;
        }
        // The callers the context's script calls left on its stack, the most recent first.
        int listed = 0;
        // Record f belongs to the callee but names the caller. If A called B and B called C, the
        // first f is C's record and yields B, whose arguments lie in B's own record,
        // f->callerFrame; the next pass yields A. The limit ends the list for this context, and
        // the walk goes on with the older one.
        for (VMCallFrame* f = ctx->frame; f && VM_IsFrameRecord(f) && f->callerCode && listed < kMaxCallersPerContext;
             f = f->callerFrame, ++listed) {
            // Each caller's state is worked out from the state of the code it called, so no record
            // may be skipped on the way down.
            state = VM_CallerState(f, state);
            reply.U64(CodeAddress(f->callerCode));
            reply.S32(VM_FrameCallerPc(f));
            Debug_WriteInstanceRef(reply, state.self);
            Debug_WriteInstanceRef(reply, state.other);
            WriteFrameArguments(reply, f->callerFrame);
            WriteLocals(reply, state.locals, state.localValues, f->callerCode, true);
            ++frames;
        }
    }
    reply.PatchU32(countAt, frames);
}

void WriteGlobals(CDebugReply& reply, bool include) {
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    if (!include || !g_pGlobal || !g_pGlobal->m_members) return;
    std::uint32_t count = 0;
    g_pGlobal->m_members->ForEach([&](std::int32_t id, RValue* value) {
        // Unset globals are left out, unlike unset locals. The lower bound on the id keeps the
        // subtraction below from going negative.
        if (id < VARIABLE_ID_BASE || !value || value->kind == eRValueKind_unset) return;
        if ((value->kind & RVALUE_KIND_MASK) == eRValueKind_object) {
            const QVObjectBase* object = value->pObj;
            if (!object || object->m_kind == OBJECT_KIND_SCRIPTREF || object->m_kind == OBJECT_KIND_CONTAINER) return;
        }
        // Global ids go out relative to the base, so VARIABLE_ID_BASE + 7 is sent as 7, whereas
        // WriteLocals sends its ids unchanged.
        reply.S32(id - VARIABLE_ID_BASE);
        Debug_WriteValue(reply, *value);
        ++count;
    });
    reply.PatchU32(countAt, count);
}

void WriteInstanceList(CDebugReply& reply, bool include) {
    const std::size_t countAt = reply.Size();
    reply.U32(0);
    if (!include || !Run_Room) return;
    std::uint32_t count = 0;
    // The whole active list is sent with no test of the instance flags, so instances marked as not
    // live appear too.
    for (CInstance* in = Run_Room->m_pActiveFirst; in; in = in->m_pNext) {
        reply.S32(in->i_id);
        reply.S32(in->i_objectindex);
        ++count;
    }
    reply.PatchU32(countAt, count);
}

// Six words with neither count nor tags: the order alone tells the reader which table a figure
// belongs to.
void WriteDSCounts(CDebugReply& reply) {
    reply.S32(DS_ListTable().m_used);
    reply.S32(DS_StackTable().m_used);
    reply.S32(DS_MapTable().m_used);
    reply.S32(DS_QueueTable().m_used);
    reply.S32(DS_PriorityTable().m_used);
    reply.S32(DS_GridTable().m_used);
}

void WriteGpuState(CDebugReply& reply, bool include) {
    if (!include) {
        reply.U32(0);
        return;
    }
    reply.U32(kGpuStateWords);
    // Render state ids start at 1, so the loop runs from 1 to 35 inclusive.
    for (int id = 1; id <= kRenderStatesSent; ++id) reply.U32(g_RenderStateManager.GetRenderState(id));
    reply.U32(g_DrawState.colour);
    reply.U32(g_DrawState.alpha);
    reply.U32(0);
}

// Both counts stand together ahead of both lists, the surface count 4 bytes after the texture
// count. A texture takes one word, a surface two.
void WriteGraphicsResources(CDebugReply& reply, bool include) {
    const std::size_t countsAt = reply.Size();
    reply.U32(0);
    reply.U32(0);
    if (!include) return;
    std::uint32_t textures = 0, surfaces = 0;
    for (std::size_t id = 0; id < g_TextureTable.pages.size(); ++id) {
        // A page id that finds no texture is passed over, so the count can be lower than the
        // number of pages.
        if (!Texture_Find(static_cast<int>(id))) continue;
        reply.S32(static_cast<std::int32_t>(id));
        ++textures;
    }
    for (const auto& bucket : g_Surfaces.buckets) {
        for (const auto& surface : bucket) {
            reply.S32(surface->id);
            reply.S32(surface->texture);
            ++surfaces;
        }
    }
    reply.PatchU32(countsAt, textures);
    reply.PatchU32(countsAt + 4, surfaces);
}

}  // namespace

// An instance is a single word, its id. Anything else is all ones followed by a full value: the
// object itself, or the unset kind for null.
void Debug_WriteInstanceRef(CDebugReply& reply, QVObjectBase* object) {
    if (object && object->m_kind == OBJECT_KIND_INSTANCE) {
        reply.S32(AsInstance(object)->i_id);
        return;
    }
    reply.U32(0xFFFFFFFFu);
    RValue value;
    if (object) {
        RValue_SetRaw(value, eRValueKind_object, 0);
        value.pObj = object;
    } else {
        RValue_SetRaw(value, kUnsetKind, 0);
    }
    Debug_WriteValue(reply, value);
}

// A running game sends the pause word, globals, data-structure counts and instance list. The other
// sections need a pause, so their flag bits (2, 4, 16, 32 and 64) have no effect without one. With
// flags 9 (8 + 1), a running game fills in its globals and instances. A section whose bit is clear
// still writes its zero or marker, which keeps the later ones in their expected order.
void Debug_WriteVMState(CDebugReply& reply, std::int32_t flags) {
    const bool paused = g_Debugger.paused;
    reply.U32(paused ? 1 : 0);
    if (paused) {
        Debug_WriteHeapFigures(reply);
        if (VMExec* ctx = g_pCurrentExec; ctx && ctx->code) {
            reply.U64(CodeAddress(ctx->code));
            reply.S32(ctx->currentPc);
            Debug_WriteInstanceRef(reply, ctx->self);
            Debug_WriteInstanceRef(reply, ctx->other);
            WriteLocals(reply, ctx->locals, ctx->localValues, ctx->code, (flags & 16) != 0);
            // The word ahead says whether an instance body follows; a self that is not an instance
            // gives 0 even when the bit is set.
            if ((flags & 32) && ctx->self && ctx->self->m_kind == OBJECT_KIND_INSTANCE) {
                reply.U32(1);
                Debug_WriteInstance(reply, ctx->self);
            } else {
                reply.U32(0);
            }
            WriteCallStack(reply, ctx, (flags & 64) != 0);
        } else {
            // Nothing else of the frame follows this marker: the reply continues directly with the
            // globals.
            reply.U64(kNoCode);
        }
    }
    WriteGlobals(reply, (flags & 8) != 0);
    if (paused) Debug_WriteOutput(reply);
    WriteDSCounts(reply);
    WriteInstanceList(reply, (flags & 1) != 0);
    if (!paused) return;
    WriteGpuState(reply, (flags & 2) != 0);
    WriteGraphicsResources(reply, (flags & 4) != 0);
    Debug_WritePendingError(reply);
}
