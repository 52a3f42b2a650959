// The Windows file managers hand plugins no message box: the result code
// that an operation returns is all that the user is shown.
#include "plugin/user_messages.h"

namespace vormex {

bool tellUser(const char* /*text*/) {
    return false;
}

}  // namespace vormex
