/*
 * Keeps visited addresses on two bounded stacks; a step pops its target off one and pushes the
 * place left onto the other, so the opposite step returns there.
 */
#include "views/code_history.h"

namespace lumen {
namespace {

void push(std::deque<uint32_t>& places, uint32_t place) {
    places.push_back(place);
    // Pushing a 257th place drops the front one, the oldest.
    if (places.size() > CodeHistory::kPlaces) places.pop_front();
}

std::optional<uint32_t> step(std::deque<uint32_t>& from, std::deque<uint32_t>& to, uint32_t current) {
    // Nothing to go to: current is not recorded either.
    if (from.empty()) return std::nullopt;
    const uint32_t place = from.back();
    from.pop_back();
    push(to, current);
    return place;
}

}  // namespace

void CodeHistory::leave(uint32_t from) {
    push(back_, from);
    forward_.clear();
}

std::optional<uint32_t> CodeHistory::back(uint32_t current) { return step(back_, forward_, current); }

std::optional<uint32_t> CodeHistory::forward(uint32_t current) { return step(forward_, back_, current); }

void CodeHistory::clear() {
    back_.clear();
    forward_.clear();
}

}  // namespace lumen
