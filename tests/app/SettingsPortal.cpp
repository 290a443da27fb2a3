// settings_portal NUMBER: a stand-in for the desktop's settings portal on a private session bus.
// It answers the read of the colour-scheme preference with NUMBER, wrapped in two variants as
// the portal's Read answers, and any other read with the portal's "not found".

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

class SettingsPortal : public QDBusVirtualObject
{
public:
    explicit SettingsPortal(uint answer) : scheme(answer) {}

    QString introspect(const QString& /*path*/) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.Settings\">"
                              "<method name=\"Read\"><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"v\" direction=\"out\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != settingsInterface) {
            return false;
        }
        const QVariantList arguments = message.arguments();
        const bool colourScheme =
            message.member() == QLatin1String("Read") && arguments.size() == 2 &&
            arguments[0].toString() == QLatin1String("org.freedesktop.appearance") &&
            arguments[1].toString() == QLatin1String("color-scheme");
        if (!colourScheme) {
            return connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
        }
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    }

private:
    uint scheme;
};

} // namespace

int main(int argc, char** argv)
{
    // Goes when the test that started it goes, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication application(argc, argv);
    bool number = false;
    const uint scheme = argc == 2 ? QString::fromLocal8Bit(argv[1]).toUInt(&number) : 0;
    if (!number) {
        std::fputs("usage: settings_portal NUMBER\n", stderr);
        return 2;
    }
    SettingsPortal portal(scheme);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(portalPath, &portal) || !bus.registerService(portalService)) {
        std::fputs("settings_portal: cannot take the portal's name on the session bus\n", stderr);
        return 1;
    }
    return QCoreApplication::exec();
}
