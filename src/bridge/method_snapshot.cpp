// "snapshot": the ten-key object the front end draws from; it takes no params.
#include "bridge/methods.h"

namespace solvarine {

Result<Value> methodSnapshot(const methodContext& m, const command&) { return m.snapshot(); }

}  // namespace solvarine
