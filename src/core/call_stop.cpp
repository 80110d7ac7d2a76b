// What a call's step that saw its stop returns.
#include "core/call_stop.hpp"

namespace tavrel::core {

CoreError call_stopped_error() {
    return CoreError::other("the call was stopped");
}

} // namespace tavrel::core
