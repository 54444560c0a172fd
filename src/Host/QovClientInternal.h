// The client behind the exported API, for the host's own tests.
#pragma once

namespace Halvane {
namespace ClientCore {
class ClientEngine;
// Null while no client exists.
ClientEngine* GetRegisteredClient();
} // namespace ClientCore
} // namespace Halvane
