// The Game tests' kernel fixture: the temporary folder is the home.
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/KernelFixture.h"

namespace GameTests {

using QovTest::gCalls;
using QovTest::gWarnings;
using QovTest::HasWarning;
using KernelFixture = QovTest::KernelFixture;

} // namespace GameTests
