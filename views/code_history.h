// Where the code browser has been: the addresses left by following a
// target, for Back, and those left by going back, for Forward, as a web
// browser keeps them. Bounded: the oldest places go first.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace lumen {

class CodeHistory {
public:
    static constexpr size_t kPlaces = 256;

    // Leaving `from` for somewhere new: Back returns to it; Forward is forgotten.
    void leave(uint32_t from);
    // The place Back goes to, now `current` is left for it; nothing at the start.
    std::optional<uint32_t> back(uint32_t current);
    // The place Forward goes to, now `current` is left for it; nothing at the end.
    std::optional<uint32_t> forward(uint32_t current);
    bool can_go_back() const { return !back_.empty(); }
    bool can_go_forward() const { return !forward_.empty(); }
    void clear();

private:
    std::deque<uint32_t> back_;
    std::deque<uint32_t> forward_;
};

}  // namespace lumen
