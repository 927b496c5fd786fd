#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// A mark for the write-back job that cannot lose an update. Every set() makes a new token, and
// the job clears the mark only when no set() happened since it read the token together with the
// value it sent (clearIfUnchanged). Tokens never repeat, a clear included: the count goes on
// through every set and clear, so a write that returns after the mark was cleared and set again
// (by a merge, a drop or a new choice) holds a stale token and leaves the newer mark alone.
class DirtyFlag
{
public:
    // The token is (count << 1) | set-bit: a set() raises the count and sets the bit. Returns the
    // token it made; tokens of later sets are greater.
    juce::uint64 set() noexcept
    {
        auto s = state.load();
        while (! state.compare_exchange_weak (s, (s | 1) + 2)) {}
        return (s | 1) + 2;
    }

    bool isSet() const noexcept            { return (state.load() & 1) != 0; }
    juce::uint64 token() const noexcept    { return state.load(); }

    // Clears the mark unless it was set or cleared after tokenRead was read; true when cleared.
    bool clearIfUnchanged (juce::uint64 tokenRead) noexcept
    {
        return (tokenRead & 1) != 0 && state.compare_exchange_strong (tokenRead, tokenRead & ~juce::uint64 (1));
    }

    // Clears the mark whatever set it: the work it stood for is dropped.
    void clear() noexcept
    {
        auto s = state.load();
        while (! state.compare_exchange_weak (s, s & ~juce::uint64 (1))) {}
    }

private:
    std::atomic<juce::uint64> state { 0 };
};
