// Linked into every test program: the writers are registered before any test
// saves a file, as the program's front ends register them at start-up.
#include "writers/writers.h"

namespace {

const bool g_writersRegistered = (IERegisterWriters(), true);

}  // namespace
