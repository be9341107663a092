// The lines a parse writes about what it skipped, cut or read unusually.
// A hostile file can give one per structure it holds, so only the first
// limits::kMaxNotes are kept; the last line then says how many were dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pecoff/limits.h"

namespace pecoff::detail {

class Notes {
public:
    void add(std::string line);
    // Adds the line `make()` returns, made only while lines are still kept:
    // a hostile file can ask for one per row.
    template <class Make>
    void add_made(Make make) {
        if (lines_.size() < limits::kMaxNotes)
            add(make());
        else
            ++dropped_;
    }
    // The lines kept, in the order they were added, and the count of the
    // dropped ones when there were any; empties the list.
    std::vector<std::string> take();

private:
    std::vector<std::string> lines_;
    uint64_t dropped_ = 0;
};

}  // namespace pecoff::detail
