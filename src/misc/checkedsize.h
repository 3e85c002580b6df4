// Size arithmetic on numbers that come from outside (file headers, peers, servers): rows x
// columns x planes x bytes, entries x record sizes. Such products must never wrap; a reader
// refuses a size that does not fit instead of allocating or reading by a wrapped one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace SB
{
// The product of the factors, or nothing when it does not fit in 64 bits.
inline std::optional<uint64_t> CheckedProduct(std::initializer_list<uint64_t> factors)
{
    uint64_t product = 1;
    for (uint64_t f : factors)
    {
        if (__builtin_mul_overflow(product, f, &product))
            return std::nullopt;
    }
    return product;
}

// The product of the factors, saturated at UINT64_MAX: for bounds that are compared against the
// bytes that really exist, where "too large" and "overflowed" mean the same refusal.
inline uint64_t SaturatingProduct(std::initializer_list<uint64_t> factors)
{
    return CheckedProduct(factors).value_or(std::numeric_limits<uint64_t>::max());
}

inline uint64_t SaturatingProduct(uint64_t a, uint64_t b)
{
    return SaturatingProduct({a, b});
}

// The sum, or nothing when it does not fit in 64 bits.
inline std::optional<uint64_t> CheckedSum(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}
} // namespace SB
