// Double Commander's extension API (see host_extension.h): ExtensionInitialize
// and ExtensionFinalize, and the functions kept from the host's record.
#include "plugin/host_extension.h"

#include <atomic>
#include <cstring>

#include "plugin/user_messages.h"

namespace vormex {

namespace {

// Written once, in ExtensionInitialize, before the host starts any operation
// on the module; read by every operation, from any thread.
std::atomic<HostMessageBox> keptMessageBox;
std::atomic<HostDialogBoxLfm> keptDialogBoxLfm;
std::atomic<HostSendDlgMsg> keptSendDlgMsg;

template <typename Function>
Function pointerAt(const unsigned char* record, std::size_t offset) {
    Function function = nullptr;
    static_assert(sizeof function == sizeof(void*));
    std::memcpy(&function, record + offset, sizeof function);
    return function;
}

}  // namespace

void keepHostExtension(const void* record) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    uint32_t size = 0;
    if (bytes != nullptr) std::memcpy(&size, bytes, sizeof size);
    if (size < kExtensionRecordSize) bytes = nullptr;
    keptMessageBox.store(bytes ? pointerAt<HostMessageBox>(bytes, kExtensionMessageBoxAt)
                               : nullptr);
    keptDialogBoxLfm.store(bytes ? pointerAt<HostDialogBoxLfm>(bytes, kExtensionDialogBoxLfmAt)
                                 : nullptr);
    keptSendDlgMsg.store(bytes ? pointerAt<HostSendDlgMsg>(bytes, kExtensionSendDlgMsgAt)
                               : nullptr);
}

HostExtension hostExtension() {
    return {keptMessageBox.load(), keptDialogBoxLfm.load(), keptSendDlgMsg.load()};
}

bool tellUser(const char* text) {
    const HostMessageBox messageBox = keptMessageBox.load();
    if (messageBox == nullptr) return false;
    messageBox(const_cast<char*>(text), const_cast<char*>(kMessageCaption),
               kMessageOk | kMessageIconError);
    return true;
}

}  // namespace vormex

extern "C" {

void ExtensionInitialize(void* StartupInfo) {
    vormex::keepHostExtension(StartupInfo);
}

// The host's functions are not called after this; forgetting them keeps a
// late call from reaching a host that is shutting down.
void ExtensionFinalize(void* /*Reserved*/) {
    vormex::keepHostExtension(nullptr);
}
}
