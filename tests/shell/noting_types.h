// Object types for the game-step tests: each listed event runs assembled code that first calls a
// builtin noting which event ran, then the test's own code.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"

using EventList = std::vector<std::tuple<int, int, std::string>>;

struct NotingTypes {
    std::string note;  // the code every event runs first
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;

    explicit NotingTypes(std::string noteCode) : note(std::move(noteCode)) {}
    // The event records go after the types that point to them.
    ~NotingTypes() {
        for (CEvent* e : events) delete e;
    }
    // Type `index` with the events (type, number, extra code).
    CObject* Add(int index, const EventList& list) {
        auto* t = new CObject(index);
        Object_AddToTable(t);
        for (auto& [type, number, extra] : list) {
            codes.push_back(std::make_unique<TestCode>(note + extra + "exit.i", "gml_test", 0, nullptr, 4));
            auto* e = new CEvent();
            e->m_code = codes.back()->code;
            events.push_back(e);
            t->AddOwnEvent(type, number, e);
        }
        return t;
    }
};
