// Where the member an instruction names was found last, so that running the instruction again
// on the same object takes the cell without a probe of the member map. Internal to the
// interpreter.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/script.h"
#include "vm_internal.h"

// One remembered lookup. Instructions share the table by their operand's address; an entry
// answers only for its own object and member id, so a collision costs a probe, never a wrong cell.
struct SMemberSite {
    QVObjectBase* object = nullptr;  // the object the cell belongs to; null: nothing remembered
    RValue* cell = nullptr;          // its cell of member `id`
    std::uint64_t epoch = 0;         // g_MemberCells.epoch when the cell was found
    std::int32_t id = -1;            // the member id
    std::int32_t position = -1;      // the member's bucket in that object's map; -1: a dense slot.
                                     // Objects built alike keep a member in the same bucket, so
                                     // another object is tried there before its map is probed.
};

constexpr std::uint32_t kMemberSiteCount = 256;  // a power of two

struct SMemberSiteTable {
    SMemberSite sites[kMemberSiteCount];  // by (operand address / 4) modulo the count
};
extern SMemberSiteTable g_MemberSites;

// The general lookup behind VM_FindMemberAt: the dense slot or the map entry, remembered in
// the site. Null when the object has no such member of its own (nothing is remembered then).
RValue* VM_FindMemberSlow(SMemberSite& site, QVObjectBase* object, std::int32_t id);

inline SMemberSite& VM_MemberSite(const std::uint32_t* operand) {
    return g_MemberSites.sites[(reinterpret_cast<std::uintptr_t>(operand) >> 2) & (kMemberSiteCount - 1)];
}

// The cell the site remembers for member id of the object, or null (nothing is looked up).
inline RValue* VM_RememberedMember(const SMemberSite& site, QVObjectBase* object, std::int32_t id) {
    if (site.id != id) return nullptr;
    const std::uint64_t epoch = g_MemberCells.epoch.load(std::memory_order_relaxed);
    if (site.object == object) return site.epoch == epoch ? site.cell : nullptr;
    // Another object (the next instance of a with-block): its map's bucket at the remembered
    // position, when the member sits there too. Keys are unique in a map, so a bucket holding
    // the id is the member's entry. The site keeps its own object while its cell stands; once
    // the epoch has moved on (that object perhaps gone, as a struct made again on each run of
    // the code leaves the one before) the general lookup takes the object met now.
    if (site.position < 0 || object->m_slots || site.epoch != epoch) return nullptr;
    const CMemberMap* map = object->m_members;
    if (!map || !map->m_elements || site.position >= map->m_curSize) return nullptr;
    const auto& element = map->m_elements[site.position];
    return element.k == id && element.hash != 0 ? element.v : nullptr;
}

// As VM_RememberedMember, but a cell found at the remembered bucket of another object makes the
// site remember that object: for instructions that see one object for a while (a struct in a
// local, made again on each run of the code), not a with-block's turns.
inline RValue* VM_RememberedMemberTaking(SMemberSite& site, QVObjectBase* object, std::int32_t id) {
    if (site.id != id) return nullptr;
    const std::uint64_t epoch = g_MemberCells.epoch.load(std::memory_order_relaxed);
    if (site.object == object) return site.epoch == epoch ? site.cell : nullptr;
    if (site.position < 0 || object->m_slots) return nullptr;
    const CMemberMap* map = object->m_members;
    if (!map || !map->m_elements || site.position >= map->m_curSize) return nullptr;
    const auto& element = map->m_elements[site.position];
    if (element.k != id || element.hash == 0 || !element.v) return nullptr;
    site.object = object;
    site.cell = element.v;
    site.epoch = epoch;
    return element.v;
}

// The cell of member id of the object (never its prototype's) without creating it, as
// Variable_FindSlot finds it, for the instruction whose operand word is at `operand`.
inline RValue* VM_FindMemberAt(QVObjectBase* object, std::int32_t id, const std::uint32_t* operand) {
    SMemberSite& site = VM_MemberSite(operand);
    if (RValue* cell = VM_RememberedMember(site, object, id)) return cell;
    return VM_FindMemberSlow(site, object, id);
}

// What a fused method call site checked last: the function value its struct's member held, the
// code it runs and its "length" cell. Good while the member cells stand (a function value freed
// gives its "length" cell back, so another made at its address is never taken for it), the name
// tables do, and its script still runs that code.
// The struct and its member's cell are kept beside them, so that a call on the same struct
// takes the member without a probe; sites share the table, so the site's operand says whose
// struct and cell they are. Two cache lines each, so that a site is found by a shift.
struct alignas(64) SMethodSite {
    const QVObjectBase* function = nullptr;  // null: nothing remembered
    CCode* code = nullptr;                   // function->m_script->code when it was checked
    const RValue* length = nullptr;          // its "length" cell
    std::uint64_t epoch = 0;                 // g_MemberCells.epoch then
    std::uint32_t generation = 0;            // Variable_NamesGeneration() then
    const std::uint32_t* operand = nullptr;  // the fused handler's operand `self` and `member` are for
    const QVObjectBase* self = nullptr;      // the struct called on last; null: none
    const RValue* member = nullptr;          // its cell of the called member (good at `epoch`)
    // What entering `code` needs to know (VM_EnterMethodAt). Current for this run only while it
    // is for `code`: a site given another code that could not fill it leaves it for no run.
    SVMCallee callee{};
};
constexpr std::uint32_t kMethodSiteCount = 64;  // a power of two
struct SMethodSiteTable {
    SMethodSite sites[kMethodSiteCount];  // by (the fused handler's operand address / 4) modulo the count
};
extern SMethodSiteTable g_MethodSites;

inline SMethodSite& VM_MethodSiteOf(const std::uint32_t* operand) {
    return g_MethodSites.sites[(reinterpret_cast<std::uintptr_t>(operand) >> 2) & (kMethodSiteCount - 1)];
}

// Whether the function value in `member` is the one the site checked last and still stands as
// checked (its code, the name tables, the member cells, no trace). The epoch is tested first: the
// site's own cell is read only while it stands.
// `Trace`: whether the trace is tested here; a caller that goes on only through a callee current
// for this run need not (turning the trace on or off starts another, VM_SetTraceScripts).
template <bool Trace = true>
inline bool VM_MethodSiteStillCalls(const SMethodSite& site, const RValue* member, std::uint64_t epoch) {
    return site.epoch == epoch && RValue_Kind(*member) == eRValueKind_object && member->pObj == site.function &&
           site.generation == Variable_NamesGeneration() &&
           static_cast<const CScriptRef*>(site.function)->m_script->code == site.code && (!Trace || !g_VMTraceScripts);
}

// Whether the function's "length" asks for more arguments than the n passed (the call then runs
// as its instructions stand, which pad them): the one thing of a checked function that may have
// changed since.
inline bool VM_MethodSitePads(const SMethodSite& site, int n) {
    const RValue* length = site.length;
    return RValue_Kind(*length) == eRValueKind_number && length->val > n && length->val < 65536.0;
}

// The fused method call (VM_CallLocalMethod) on another object than its site's last struct, or
// whose function the site has not checked: p's object looked at, the member found through its
// read's site, the function checked, the site renewed (handlers_calls.cpp).
std::uint8_t* VM_CallLocalMethodFound(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
