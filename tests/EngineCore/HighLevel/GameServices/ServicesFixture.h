// The services tests' kernel fixture: the home is "home/" below the
// temporary folder.
#pragma once

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Support/KernelFixture.h"

namespace ServicesTests {

using QovTest::gWarnings;
using QovTest::HasWarning;

class KernelFixture : public QovTest::KernelFixture
{
protected:
    KernelFixture() : QovTest::KernelFixture("home/") {}
};

} // namespace ServicesTests
