// The window style chosen from what the desktop says, through the real settings read rather
// than values put in its place: each case runs a stand-in settings portal on the private
// session bus that dbus-run-session gives this program (see CMakeLists.txt).

#include "Runtime.h"
#include "StartUpStyle.h"
#include "StyleManager.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <spawn.h>
#include <sys/wait.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

bool PortalOnTheBus()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus != nullptr && bus->isServiceRegistered(portalService).value();
}

// The stand-in portal, answering with `scheme`, for as long as the object lives.
class TSettingsPortal
{
public:
    explicit TSettingsPortal(unsigned scheme)
    {
        QByteArray program(SETTINGS_PORTAL);
        QByteArray number = QByteArray::number(scheme);
        char* argv[] = {program.data(), number.data(), nullptr};
        if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) != 0) {
            pid = 0;
        }
    }
    ~TSettingsPortal()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            // The next case must not find this one's name still taken.
            WaitUntil([] { return !PortalOnTheBus(); });
        }
    }
    TSettingsPortal(const TSettingsPortal&) = delete;
    TSettingsPortal& operator=(const TSettingsPortal&) = delete;

    bool Started() const { return pid > 0; }

private:
    pid_t pid = 0;
};

struct PortalCase
{
    const char* name;
    std::optional<unsigned> scheme; // none: no portal on the bus
    bool dark;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PortalCase& testCase, std::ostream* out)
{
    *out << testCase.name;
}

class DesktopThemeTest : public ::testing::TestWithParam<PortalCase>
{};

TEST_P(DesktopThemeTest, StartUpTakesTheStyleFromTheSettingsPortal)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run under dbus-run-session";
    ASSERT_FALSE(PortalOnTheBus()) << "the session bus already has a settings portal";
    std::optional<TSettingsPortal> portal;
    if (GetParam().scheme) {
        portal.emplace(*GetParam().scheme);
        ASSERT_TRUE(portal->Started());
        ASSERT_TRUE(WaitUntil(PortalOnTheBus, std::chrono::seconds(30)));
    }
    // The other style first, so that start-up has to change it.
    TStyleManager::TrySetStyle(GetParam().dark ? QStringLiteral("Windows10")
                                               : QStringLiteral("Windows10 Dark"));

    ExpectStartUpToChooseStyle(GetParam().dark);
}

// The portal's numbers: 1 prefers dark, 2 prefers light, 0 states nothing.
INSTANTIATE_TEST_SUITE_P(Portal, DesktopThemeTest,
                         ::testing::Values(PortalCase{"NoPreference", 0U, false},
                                           PortalCase{"PrefersDark", 1U, true},
                                           PortalCase{"PrefersLight", 2U, false},
                                           PortalCase{"NoPortal", std::nullopt, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace

// Unlike the other test programs, this one leaves the registry to the desktop's answers.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TRuntime runtime(argc, argv);
    return RUN_ALL_TESTS();
}
