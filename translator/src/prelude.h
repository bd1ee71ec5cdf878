// The C text placed at the top of every generated file: memory access, flags, and the
// floating-point helpers that give AArch64's exact results on any host.
#pragma once

namespace vt {
extern const char kPrelude[];
}
