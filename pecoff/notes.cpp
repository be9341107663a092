/*
 * Stores notes in order up to a fixed ceiling and only counts the rest, until take hands them over
 * and resets both.
 */
#include "pecoff/notes.h"

#include "pecoff/limits.h"

namespace pecoff::detail {

void Notes::add(std::string line) {
    if (lines_.size() < limits::kMaxNotes)
        lines_.push_back(std::move(line));
    else
        ++dropped_;
}

std::vector<std::string> Notes::take() {
    std::vector<std::string> lines = std::move(lines_);
    if (dropped_)
        lines.push_back(std::to_string(dropped_) + " further note" + (dropped_ == 1 ? "" : "s") +
                        " not listed (only the first " + std::to_string(limits::kMaxNotes) + " are kept)");
    // A moved-from vector has unspecified contents, so it is cleared before it is used again.
    lines_.clear();
    dropped_ = 0;
    return lines;
}

}  // namespace pecoff::detail
