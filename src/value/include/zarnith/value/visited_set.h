// The arrays and structs on the path from the outermost value being printed (or written as
// JSON) to the current one, so that a container met again inside itself is printed as a
// warning instead of recursing forever. Kept in the order of the path; main thread only.
#pragma once

// Adds p at the end of the path and returns its index, valid while the entries before it stay.
int VisitedSet_Add(const void* p);
bool VisitedSet_Contains(const void* p);
// Removes the entry at index when it is p; anything else is reported and leaves the set as is.
void VisitedSet_Remove(int index, const void* p);
void VisitedSet_Clear();
int VisitedSet_Count();

// convert(container) with the container in the set meanwhile; a null container, or one already
// in the set, gives a null result instead.
template <typename T, typename F>
auto VisitedSet_Visit(T* container, F convert) -> decltype(convert(container)) {
    if (!container || VisitedSet_Contains(container)) return nullptr;
    const int index = VisitedSet_Add(container);
    auto result = convert(container);
    VisitedSet_Remove(index, container);
    return result;
}
