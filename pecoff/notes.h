// The lines a parse writes about what it skipped, cut or read unusually.
// A hostile file can give one per structure it holds, so only the first
// limits::kMaxNotes are kept; the last line then says how many were dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pecoff::detail {

class Notes {
public:
    void add(std::string line);
    // The lines kept, in the order they were added, and the count of the
    // dropped ones when there were any; empties the list.
    std::vector<std::string> take();

private:
    std::vector<std::string> lines_;
    uint64_t dropped_ = 0;
};

}  // namespace pecoff::detail
