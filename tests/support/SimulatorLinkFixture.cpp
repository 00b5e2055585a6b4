/*
 * Connects the fixture's link to a freshly started simulator's device, opened at 115200,n,8,1.
 */
#include "SimulatorLinkFixture.h"
#include "LineText.h"

#include <QCoreApplication>

namespace kestrel::test {

SimulatorLinkFixture::SimulatorLinkFixture(const QStringList& simulatorOptions)
    : sim(simulatorOptions) {}

void SimulatorLinkFixture::SetUp() {
    ASSERT_FALSE(sim.devicePath().isEmpty());
    // Processes Qt events on each pump so the real port's data arrives between job steps.
    host.onPump = [] { QCoreApplication::processEvents(); };
    port.setDeviceOverride(sim.devicePath());
    ASSERT_TRUE(port.setSettings(line("115200,n,8,1")));
    ASSERT_TRUE(port.setPortOpen(true)) << port.lastError().toStdString();
}

} // namespace kestrel::test
