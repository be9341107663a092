// Where functions start according to the image's own structures: the entry
// point, exports, TLS callbacks, the exception directory, the Control Flow
// Guard function table and COFF function symbols, with the names those
// structures give them.
#pragma once

#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "code/analysis_data.h"
#include "code/code_analysis.h"
#include "code/code_image.h"

namespace lumen {
class PEContents;
}

namespace lumen::code {

struct StartPoint {
    uint32_t rva = 0;
    FunctionOrigin origin = FunctionOrigin::call_target;
    std::optional<uint32_t> end;  // the exception directory's end of the function
};

// A part of a function that its exception data describes apart (chained
// unwind information): its code belongs to the function at `parent`.
struct ChainedPart {
    uint32_t rva = 0;
    uint32_t parent = 0;
};

struct StartPoints {
    std::vector<StartPoint> starts;   // by RVA, distinct; the first origin in enum order kept
    std::vector<ChainedPart> parts;   // by RVA
    std::vector<NamedAddress> export_names, tls_names, symbol_names;  // by RVA, first kept
    std::optional<uint32_t> entry_point;
    QStringList notes;
};

// Only starts inside executable regions are kept (on an image the decoder
// does not read, the exception directory's are kept wherever they lie).
StartPoints gather_start_points(const PEContents& document, const CodeImage& image);

// Sorts by RVA and keeps the first of each RVA.
void sort_distinct(std::vector<NamedAddress>& names);

}  // namespace lumen::code
