#include "tests/support/pe_builder.h"
