// What the client shows: the kinds a host selects with
// QovClient_SetClientType.
#pragma once

namespace Halvane {
namespace ClientCore {

namespace ClientType {
enum : int
{
    // Embedded in a page: the engine folder is the home, no registry state.
    kEmbedded = 0,
    kPlayer = 1,
    kOptionsDialog = 2,
    kAboutDialog = 3
};
} // namespace ClientType

} // namespace ClientCore
} // namespace Halvane
