#include "model/pe_parser.h"

namespace lumen {

PEParser::PEParser(const QString& path) : filepath(path) {
    throw PEParseError("Failed to parse PE file: loader not built yet");
}
PEParser::~PEParser() = default;

void PEParser::close() {}

}  // namespace lumen
