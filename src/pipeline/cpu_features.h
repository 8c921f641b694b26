#pragma once

namespace kve {

// True where the processor has AVX2 and the system saves its registers (OSXSAVE, XCR0 bits 1
// and 2); false on every other architecture. Asked of the processor on each call: a cache
// would be writable state shared by every extractor.
bool cpuHasAvx2();

}  // namespace kve
