/*
 * Helpers for tests that run or list virtual machine code. They assemble source text, register
 * missing builtins and strip addresses from listings. The assembler and the machine's variable
 * lookup share one set of local names, installed on the first call of TestNames, so an id means
 * the same name to both.
 */
#include "vm_test_support.h"

#include <gtest/gtest.h>

#include "zarnith/vm/string_table.h"

vmasm::LocalNames& TestNames() {
    static vmasm::LocalNames names;
    static bool installed = [] {
        VM_SetVariableNameLookup([](int id) { return TestNames().VariableName(id); });
        return true;
    }();
    (void)installed;
    return names;
}

vmasm::Program Assemble(const std::string& source) {
    vmasm::Program program;
    vmasm::Error error;
    if (!vmasm::Assemble(source, &program, &error, &TestNames())) ADD_FAILURE() << error.Text();
    return program;
}

std::string WithoutAddresses(const std::string& listing) {
    std::string out;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        // Without a closing newline the last character ends the line, and at then reaches the
        // size.
        if (end == std::string::npos) end = listing.size() - 1;
        std::string line = listing.substr(at, end - at + 1);
        if (line.size() > 11 && line[0] == '[' && line[9] == ']') line = line.substr(11);
        out += line;
        at = end + 1;
    }
    return out;
}

#include "zarnith/vm/function_registry.h"

int EnsureBuiltin(const char* name, void (*fn)(RValue&, CInstance*, CInstance*, int, RValue*), int argc) {
    int index = Function_FindBuiltin(name);
    if (index < 0) {
        Function_Add(name, fn, argc, false);
        // Relies on Function_Add appending, so the new entry is the last.
        index = Function_Count() - 1;
    }
    return index;
}
