// The client shell's log categories, beside the engine's (LogCategory):
// one list that yields the numbers. They are not registered by name.
#pragma once

#include "EngineCore/LowLevel/Core/LogCategories.h"

// X(identifier, number).
#define QOV_CLIENT_LOG_CATEGORIES(X)                                                                                   \
    /* packs, cache files, player environments and files, HTTP transfers */                                           \
    X(Loading, 102)                                                                                                    \
    /* the start-up report of the machine */                                                                          \
    X(System, 110)                                                                                                     \
    /* the application's pack and the host's start-up requests */                                                    \
    X(Application, 113)                                                                                                \
    /* graphics device creation */                                                                                    \
    X(Graphics, 114)                                                                                                   \
    /* the network configuration document */                                                                          \
    X(NetworkConfiguration, 115)

namespace Halvane {
namespace ClientCore {

// The engine's categories, which the shell also logs under.
namespace LogCategory = EngineCore::LogCategory;

// Log::Message(ClientLogCategory::kLoading, ...).
namespace ClientLogCategory {
enum : int
{
#define QOV_CLIENT_LOG_CATEGORY_ENUM(identifier, number) k##identifier = number,
    QOV_CLIENT_LOG_CATEGORIES(QOV_CLIENT_LOG_CATEGORY_ENUM)
#undef QOV_CLIENT_LOG_CATEGORY_ENUM
};
} // namespace ClientLogCategory

} // namespace ClientCore
} // namespace Halvane
