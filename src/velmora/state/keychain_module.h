#pragma once
// What the engine and the keychain module (keychain_module.cpp, a shared
// module opened on first use) agree on.
#include <QString>

namespace velmora::credentials {

enum class KeychainOp : int { Read = 0, Write = 1, Delete = 2 };

// The module's one exported function, "velmora_keychain_run".
using KeychainRun = int(int op, const QString* service, const QString* account, const QString* password, int timeout_ms,
                        QString* text);

}  // namespace velmora::credentials
