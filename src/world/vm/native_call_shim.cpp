/*
 * Turns a run-time description of a native function (argument count, text mask, result type) into
 * a call through a function pointer of the matching C type. Templates make one caller per
 * signature at compile time, constexpr tables hold their addresses, and Call picks one by index.
 * Numbers and texts arrive in two parallel arrays, and argument i is taken from the one its type
 * selects.
 */
#include "native_call_shim.h"

#include <array>
#include <type_traits>
#include <utility>

namespace native_shim {
namespace {

template <unsigned Mask, std::size_t I>
using TArgType = std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>;

template <typename T>
T Pick(double number, const char* text) {
    if constexpr (std::is_same_v<T, double>) {
        (void)text;
        return number;
    } else {
        (void)number;
        return text;
    }
}

template <typename R>
SResult Wrap(R r) {
    SResult out;
    if constexpr (std::is_same_v<R, double>) {
        out.number = r;
    } else {
        out.text = r;
    }
    return out;
}

using Caller = SResult (*)(void*, const double*, const char* const*);

template <typename R, unsigned Mask, std::size_t... I>
SResult CallShort(void* entry, const double* numbers, const char* const* texts) {
    using Fn = R (*)(TArgType<Mask, I>...);
    // Both arrays are read at each index before Pick drops one value, so both need at least argc
    // entries.
    return Wrap<R>(reinterpret_cast<Fn>(entry)(Pick<TArgType<Mask, I>>(numbers[I], texts[I])...));
}

// Ignores its index, so expanding it over I... gives one double per argument.
template <std::size_t>
using Number = double;

template <typename R, std::size_t... I>
SResult CallNumbers(void* entry, const double* numbers, const char* const*) {
    using Fn = R (*)(Number<I>...);
    return Wrap<R>(reinterpret_cast<Fn>(entry)(numbers[I]...));
}

template <typename R, std::size_t N, unsigned Mask>
constexpr Caller ShortCaller() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return &CallShort<R, Mask, I...>;
    }(std::make_index_sequence<N>{});
}

// Entries for N arguments: one per text mask, 2^N of them.
template <typename R, std::size_t N>
constexpr std::array<Caller, (1u << N)> ShortCallers() {
    return []<unsigned... M>(std::integer_sequence<unsigned, M...>) {
        return std::array<Caller, (1u << N)>{ShortCaller<R, N, M>()...};
    }(std::make_integer_sequence<unsigned, (1u << N)>{});
}

// The short signatures of one result type, indexed by (1 << argc) - 1 + mask: 31 per type.
template <typename R>
constexpr std::array<Caller, 31> ShortTable() {
    std::array<Caller, 31> t{};
    // Each block starts after the smaller ones: sizes 1, 2, 4, 8 and 16 put them at 0, 1, 3, 7 and
    // 15.
    auto put = [&t](auto callers, std::size_t at) {
        for (std::size_t i = 0; i < callers.size(); ++i) t[at + i] = callers[i];
    };
    put(ShortCallers<R, 0>(), 0);
    put(ShortCallers<R, 1>(), 1);
    put(ShortCallers<R, 2>(), 3);
    put(ShortCallers<R, 3>(), 7);
    put(ShortCallers<R, 4>(), 15);
    return t;
}

// The all-number signatures of one result type, indexed by argc (0 to 16).
template <typename R>
constexpr std::array<Caller, 17> NumberTable() {
    return []<std::size_t... N>(std::index_sequence<N...>) {
        return std::array<Caller, 17>{[]<std::size_t... I>(std::index_sequence<I...>) {
            return &CallNumbers<R, I...>;
        }(std::make_index_sequence<N>{})...};
    }(std::make_index_sequence<17>{});
}

constexpr std::array<Caller, 31> kShortNumber = ShortTable<double>();
constexpr std::array<Caller, 31> kShortText = ShortTable<const char*>();
constexpr std::array<Caller, 17> kLongNumber = NumberTable<double>();
constexpr std::array<Caller, 17> kLongText = NumberTable<const char*>();

}  // namespace

SResult Call(void* entry, int argc, unsigned textMask, bool textResult, const double* numbers,
            const char* const* texts) {
    if (argc < 0 || argc > 16) return SResult{0.0};
    if (argc <= 4) {
        // Three arguments with the last a text: the block starts at 7, the mask is 4, the index
        // 11. Mask bits past argc are cut off, since they would reach into another block.
        const std::size_t at = (1u << argc) - 1 + (textMask & ((1u << argc) - 1));
        return (textResult ? kShortText : kShortNumber)[at](entry, numbers, texts);
    }
    return (textResult ? kLongText : kLongNumber)[static_cast<std::size_t>(argc)](entry, numbers, texts);
}

}  // namespace native_shim
