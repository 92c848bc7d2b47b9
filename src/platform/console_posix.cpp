#include "platform/console.h"

namespace ozo {

void attach_standard_error() {}

}  // namespace ozo
