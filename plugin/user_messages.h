// Telling the user why an operation failed, in the module's own words,
// where the host offers a message box to plugins (Double Commander's
// extension API); elsewhere the host shows only its own text for the
// result code that the operation returns.
#ifndef VORMEX_PLUGIN_USER_MESSAGES_H
#define VORMEX_PLUGIN_USER_MESSAGES_H

namespace vormex {

// Shows `text` (UTF-8) with an error icon under the module's caption and
// waits until the user has closed it; may be called from any thread. False
// when the host has no message box for plugins, and nothing is shown.
bool tellUser(const char* text);

}  // namespace vormex

#endif
