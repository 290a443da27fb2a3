/*
 * Answers RegGetValueW from one fake root. While no test has touched the store, the desktop
 * settings portal answers for the single light-theme value, and every other value is missing. Once
 * SetValue or UseNoValues has run, only the store answers and the desktop is never asked again.
 * The store is a function-local static behind its own mutex, and keys ignore case because both
 * parts are lowered.
 */
#include "Registry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <cstring>
#include <mutex>

struct TRegistryRoot
{};

namespace {

// Only its address matters: HKEY_CURRENT_USER points at it, and RegGetValueW compares handles
// against it.
TRegistryRoot currentUser;

const QString personalizeKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
const QString lightThemeValue = QStringLiteral("AppsUseLightTheme");

struct Store
{
    std::mutex mutex;
    bool overridden = false;
    QMap<QString, std::optional<TRegistryValue>> values;
};

Store& TheStore()
{
    static Store store;
    return store;
}

QString KeyOf(const QString& subKey, const QString& valueName)
{
    // Lowering makes lookups ignore case, as registry names do; the newline joins subkey and value
    // name into one map key.
    return subKey.toLower() + QLatin1Char('\n') + valueName.toLower();
}

QByteArray DwordBytes(std::uint32_t value)
{
    QByteArray bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The desktop's colour-scheme preference (freedesktop settings portal): 1 prefers dark, 2
// prefers light, 0 states nothing. A short timeout keeps start-up from hanging on a bus that
// does not answer.
std::optional<TRegistryValue> DesktopLightTheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    QVariant value = reply.arguments().constFirst();
    // The portal wraps its answer in one or more variants; unwrapping until no QDBusVariant is
    // left reaches the number.
    while (value.canConvert<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2)) {
        return std::nullopt;
    }
    // The stored value is 1 for light: scheme 1 (dark) gives 0 and scheme 2 (light) gives 1, kept
    // as four bytes in native order.
    return TRegistryValue{REG_DWORD, DwordBytes(scheme == 1 ? 0 : 1)};
}

std::uint32_t FlagOf(std::uint32_t type)
{
    switch (type) {
    case REG_SZ:
        return RRF_RT_REG_SZ;
    case REG_BINARY:
        return RRF_RT_REG_BINARY;
    case REG_DWORD:
        return RRF_RT_REG_DWORD;
    case REG_QWORD:
        return RRF_RT_REG_QWORD;
    default:
        // An unknown type maps to no flag, so any request for it fails with
        // ERROR_UNSUPPORTED_TYPE.
        return 0;
    }
}

} // namespace

const HKEY HKEY_CURRENT_USER = &currentUser;

void TRegistrySeam::SetValue(const QString& subKey, const QString& valueName,
                             const std::optional<TRegistryValue>& value)
{
    std::lock_guard lock(TheStore().mutex);
    TheStore().overridden = true;
    TheStore().values.insert(KeyOf(subKey, valueName), value);
}

void TRegistrySeam::UseNoValues()
{
    std::lock_guard lock(TheStore().mutex);
    TheStore().overridden = true;
    TheStore().values.clear();
}

LSTATUS RegGetValueW(HKEY key, const char16_t* subKey, const char16_t* valueName,
                     std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* size)
{
    if (key != HKEY_CURRENT_USER) {
        return ERROR_FILE_NOT_FOUND;
    }
    const QString sub = QString::fromUtf16(subKey);
    const QString name = QString::fromUtf16(valueName);
    std::optional<TRegistryValue> value;
    {
        std::unique_lock lock(TheStore().mutex);
        if (TheStore().overridden) {
            value = TheStore().values.value(KeyOf(sub, name));
        } else {
            // The lock is released before the bus call, which can block for up to 500 ms, so other
            // callers of the store do not wait on it.
            lock.unlock();
            if (KeyOf(sub, name) == KeyOf(personalizeKey, lightThemeValue)) {
                value = DesktopLightTheme();
            }
        }
    }
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    if ((FlagOf(value->type) & flags) == 0) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    if (type != nullptr) {
        *type = value->type;
    }
    const auto needed = static_cast<std::uint32_t>(value->data.size());
    if (data != nullptr) {
        // A null size or a too-small buffer gets the needed byte count and ERROR_MORE_DATA, and
        // nothing is copied; with data null the call only reports type and size.
        if (size == nullptr || *size < needed) {
            if (size != nullptr) {
                *size = needed;
            }
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, value->data.constData(), needed);
    }
    if (size != nullptr) {
        *size = needed;
    }
    return ERROR_SUCCESS;
}
