// The engine's log categories: one list that yields the numbers used in
// Log calls and the names the kernel registers at start-up.
#pragma once

// X(identifier, number, registered name or nullptr). 0 is named by Log
// itself; a category without a name is written under its number only.
#define QOV_LOG_CATEGORIES(X)                                                                                          \
    X(None, 0, "None")                                                                                                 \
    X(Debug, 1, "Debug")                                                                                               \
    X(Rendering, 2, "Rendering")                                                                                       \
    X(LoadSave, 3, "Load/Save")                                                                                        \
    X(ImportExport, 4, "Import/Export")                                                                                \
    X(Scripting, 5, "Scripting")                                                                                       \
    X(Game, 6, "Game")                                                                                                 \
    X(Sound, 7, "Sound")                                                                                               \
    X(HUD, 8, "HUD")                                                                                                   \
    X(Animation, 9, "Animation")                                                                                       \
    X(Dynamics, 13, nullptr)                                                                                           \
    X(XMLTransfer, 102, nullptr)                                                                                       \
    X(Network, 116, "Network")

namespace Halvane {
namespace EngineCore {

// Log::Message(LogCategory::kGame, ...).
namespace LogCategory {
enum : int
{
#define QOV_LOG_CATEGORY_ENUM(identifier, number, name) k##identifier = number,
    QOV_LOG_CATEGORIES(QOV_LOG_CATEGORY_ENUM)
#undef QOV_LOG_CATEGORY_ENUM
};
} // namespace LogCategory

} // namespace EngineCore
} // namespace Halvane
